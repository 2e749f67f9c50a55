#include "reply_chains.h"

#include <algorithm>
#include <limits>

namespace linker {

std::vector<ChainLinks> chainLinks(std::span<const std::uint32_t> numbers,
                                   std::span<const std::uint32_t> replyTo) {
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::vector<ChainLinks> links(numbers.size());
  std::vector<std::size_t> lastReply(numbers.size(), kNone);
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    links[i].replyTo = replyTo[i];
    if (replyTo[i] == 0 || replyTo[i] == numbers[i]) continue;
    const auto found = std::lower_bound(numbers.begin(), numbers.end(), replyTo[i]);
    if (found == numbers.end() || *found != replyTo[i]) continue;
    const auto parent = static_cast<std::size_t>(found - numbers.begin());
    // Replies are met in ascending order: each is the last of its chain so far.
    if (lastReply[parent] == kNone)
      links[parent].reply1st = numbers[i];
    else
      links[lastReply[parent]].replyNext = numbers[i];
    lastReply[parent] = i;
  }
  return links;
}

}  // namespace linker
