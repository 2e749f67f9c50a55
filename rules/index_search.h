// The replies of one group settled through the key index, from the highest
// candidate down: each candidate's text is searched for the keys of the
// replies above it that still wait, and each reply takes the first text
// below it that holds its key, which is the nearest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <queue>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "key_index.h"
#include "summary.h"

namespace linker {

// A reply and the candidate it quotes, by position.
using Hits = std::vector<std::pair<int, int>>;

class IndexSearch {
 public:
  // `replies`: positions in `ordered`, ascending, each with a key that is
  // not empty. `bytes`: how common each byte is in the texts.
  IndexSearch(const std::vector<MessageSummary*>& ordered, std::span<const int> replies,
              const ByteCounts& bytes);
  IndexSearch(const IndexSearch&) = delete;
  IndexSearch& operator=(const IndexSearch&) = delete;

  // Whether no reply waits any more.
  bool done() const { return waiting_ == 0; }

  // The text of the candidate at `position`, which is below every one
  // given before. Puts in `hits` each reply above it that it settles.
  void search(int position, const std::uint8_t* text, std::size_t length, Hits& hits);

 private:
  // Grouped by key, ascending in position within a key.
  std::vector<std::pair<std::string_view, int>> byKey_;
  std::vector<std::size_t> keyBegin_;    // into byKey_, one more than the keys
  std::vector<std::size_t> pendingEnd_;  // key k waits at byKey_[keyBegin_[k], pendingEnd_[k])
  // Highest first: the position below which each key is wanted next.
  std::priority_queue<std::pair<int, int>> nextWanted_;
  std::size_t waiting_ = 0;
  KeyIndex index_;
  std::vector<int> found_;

  static std::vector<std::string_view> keysOf(
      std::vector<std::pair<std::string_view, int>>& byKey, std::vector<std::size_t>& keyBegin);
};

}  // namespace linker
