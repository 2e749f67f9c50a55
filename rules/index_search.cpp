/*
 * Settles waiting replies against candidate texts offered from the highest position down. The
 * constructor groups replies by key, and each key's waiting replies form a range that shrinks from
 * its top end. A heap holds back each key until the search passes below its highest waiting reply.
 * A key found in a text goes inactive in the index and returns to the heap if lower replies still
 * wait.
 */
#include "index_search.h"

#include <algorithm>

#include "link_pass.h"

namespace linker {

std::vector<std::string_view> IndexSearch::keysOf(
    std::vector<std::pair<std::string_view, int>>& byKey, std::vector<std::size_t>& keyBegin) {
  std::sort(byKey.begin(), byKey.end());
  std::vector<std::string_view> keys;
  for (std::size_t i = 0; i < byKey.size(); ++i) {
    if (keys.empty() || keys.back() != byKey[i].first) {
      keys.push_back(byKey[i].first);
      keyBegin.push_back(i);
    }
  }
  keyBegin.push_back(byKey.size());
  return keys;
}

// Members are built in declaration order, so byKey_ and keyBegin_ exist before keysOf sorts the
// one and fills the other for index_.
IndexSearch::IndexSearch(const std::vector<MessageSummary*>& ordered,
                         std::span<const int> replies, const ByteCounts& bytes)
    : byKey_([&] {
        std::vector<std::pair<std::string_view, int>> byKey;
        byKey.reserve(replies.size());
        for (const int reply : replies)
          byKey.emplace_back(keyOf(*ordered[static_cast<std::size_t>(reply)]), reply);
        return byKey;
      }()),
      waiting_(byKey_.size()),
      index_(keysOf(byKey_, keyBegin_), bytes) {
  pendingEnd_.assign(keyBegin_.begin() + 1, keyBegin_.end());
  for (std::size_t k = 0; k + 1 < keyBegin_.size(); ++k)
    nextWanted_.emplace(byKey_[pendingEnd_[k] - 1].second, static_cast<int>(k));
}

void IndexSearch::search(int position, const std::uint8_t* text, std::size_t length, Hits& hits) {
  // Strictly above: a reply's own text must not settle it.
  for (; !nextWanted_.empty() && nextWanted_.top().first > position; nextWanted_.pop())
    index_.activate(nextWanted_.top().second);
  found_.clear();
  index_.take(text, length, found_);
  for (const int key : found_) {
    const auto k = static_cast<std::size_t>(key);
    // With replies at 3, 7 and 9 waiting on one key, a hit at 5 settles 9, then 7; 3 is queued
    // again.
    while (pendingEnd_[k] > keyBegin_[k] && byKey_[pendingEnd_[k] - 1].second > position) {
      hits.emplace_back(byKey_[--pendingEnd_[k]].second, position);
      --waiting_;
    }
    if (pendingEnd_[k] > keyBegin_[k]) nextWanted_.emplace(byKey_[pendingEnd_[k] - 1].second, key);
  }
}

}  // namespace linker
