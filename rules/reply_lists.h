// The replies of every message as ranges of one list: for the views'
// trees and a base's check of its own reply lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace linker {

// The replies of message i are replies[first[i]] up to replies[first[i + 1]],
// ascending. `parentOf(i)` gives the index (below `count`) of the message
// that message i answers, or none. Indexes take 32 bits, as a base's
// numbers do: a view of 2^32 messages or more is more than memory holds.
template <typename ParentOf>
void replyLists(std::size_t count, ParentOf parentOf, std::vector<std::uint32_t>& first,
                std::vector<std::uint32_t>& replies) {
  if (count >= std::numeric_limits<std::uint32_t>::max()) throw std::bad_alloc();
  first.assign(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i)
    if (const auto parent = parentOf(i)) ++first[*parent + 1];
  for (std::size_t i = 0; i < count; ++i) first[i + 1] += first[i];
  replies.assign(first[count], 0);
  // Each reply at its parent's next place, in ascending order; that moves
  // first[p] on to where p's replies end, which is where p + 1's begin.
  for (std::size_t i = 0; i < count; ++i)
    if (const auto parent = parentOf(i)) replies[first[*parent]++] = static_cast<std::uint32_t>(i);
  for (std::size_t p = count; p > 0; --p) first[p] = first[p - 1];
  first[0] = 0;
}

}  // namespace linker
