// Many keys searched for in a text at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace linker {

using Texts = std::vector<std::span<const std::uint8_t>>;

// How often each byte value occurs in some texts.
using ByteCounts = std::array<std::uint32_t, 256>;
ByteCounts countBytes(const Texts& texts);

// The offset in `key` (not empty) of its least common byte.
std::size_t rarestByte(std::string_view key, const ByteCounts& counts);

// Whether `key` occurs in the text. The search looks for the key's byte at
// offset `rare` first, which is fastest when that byte is rare.
bool occursIn(const std::uint8_t* text, std::size_t length,
              std::string_view key, std::size_t rare);

// A set of keys, some of them active, and a search of a text for the active
// ones. Each key is filed under the hashes of windows of its bytes: `width`
// bytes at each offset below `step`. Hashing a text's bytes only at every
// step-th position then still meets every occurrence of the key once. Long
// keys get wide windows, which few text positions pass, and long steps;
// short keys get narrow windows and short steps. Where a key is longer than
// its windows need, they are taken where they are rarest in a sample of the
// texts, so that a rare key with a common start is rarely compared in full.
// A bitmap of the filed hashes turns away nearly every position before the
// table is looked at. While a table has only a few active keys, each of
// them is instead looked for on its own, by its least common byte.
//
// Only active keys are filed. A key that stops being active stays filed
// until its table holds as many such keys as active ones, and the table is
// then built again from the active ones, so that keys no longer searched
// for do not slow the search down.
class KeyIndex {
 public:
  // `keys`: distinct, none empty, fewer than 2^24 of them and none longer
  // than 200 bytes.
  // `sample`: some of the texts that will be searched.
  KeyIndex(const std::vector<std::string_view>& keys, const Texts& sample);
  ~KeyIndex();
  KeyIndex(const KeyIndex&) = delete;
  KeyIndex& operator=(const KeyIndex&) = delete;

  void activate(int key);

  // Appends to `found` every active key that occurs in the text, each
  // once, and makes it inactive.
  void take(const std::uint8_t* text, std::size_t length,
            std::vector<int>& found);

 private:
  class Table;
  // A text position whose window may be filed, and the window's hash.
  struct Pass {
    std::uint64_t hash;
    std::size_t at;
  };

  std::string bytes_;  // the keys, one after the other
  std::vector<std::string_view> keys_;
  std::vector<std::uint8_t> shape_;  // of each key: which table files it
  std::vector<std::uint8_t> start_;  // of each key: where its windows start
  std::vector<std::uint8_t> rare_;   // of each key: its least common byte
  std::vector<bool> active_;
  std::vector<bool> filed_;
  std::vector<Table> tables_;  // one for each shape
  std::vector<Pass> passes_;   // of one text through one table
};

}  // namespace linker
