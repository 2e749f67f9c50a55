// Many keys searched for in a text at once.
//
// How a take works: the keys are split by length into a few tables, each
// with one shape, a window width and a step. A key is filed in its table
// under the hashes of its first `step` windows of `width` bytes. A take
// hashes the text's window at every step-th position; since the key's
// windows start at `step` consecutive offsets, one of those positions meets
// each occurrence of the key in one of its windows. A bitmap of the filed
// hashes turns away nearly every position; the few that pass are looked up
// in the table, and each key found there is compared with the text in full.
// Every key found is reported once and stops being searched for. A table
// with only a few active keys skips the hashing, and each of its keys is
// looked for on its own, by its least common byte.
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

// A set of keys, some of them active, searched for in texts. Long keys get
// wide windows, which few text positions pass, and long steps; short keys
// narrow windows and short steps.
//
// Only active keys are filed. A key that stops being active stays filed
// until its table holds as many such keys as active ones, and the table is
// then built again from the active ones, so that keys no longer searched
// for do not slow the search down.
class KeyIndex {
 public:
  // `keys`: distinct, none empty, fewer than 2^24 of them and none longer
  // than 255 bytes (a key's least common byte is kept as an 8-bit offset;
  // the linker's keys are at most 29 bytes). `counts`: how often each byte
  // occurs in some of the texts that will be searched.
  KeyIndex(const std::vector<std::string_view>& keys, const ByteCounts& counts);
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
  std::vector<std::uint8_t> tableOf_;  // of each key: the table that files it
  std::vector<std::uint8_t> rare_;     // of each key: its least common byte
  std::vector<bool> active_;
  std::vector<bool> filed_;
  std::vector<Table> tables_;  // one for each shape
  std::vector<Pass> passes_;   // of one text through one table
};

}  // namespace linker
