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

namespace {

// The trees of a forest as links are added, each message in one set with
// the others of its tree.
class Trees {
 public:
  explicit Trees(std::size_t count) : up_(count) {
    for (std::size_t i = 0; i < count; ++i) up_[i] = i;
  }
  std::size_t root(std::size_t i) {
    while (up_[i] != i) i = up_[i] = up_[up_[i]];
    return i;
  }
  void join(std::size_t a, std::size_t b) { up_[root(a)] = root(b); }

 private:
  std::vector<std::size_t> up_;
};

}  // namespace

std::vector<std::size_t> keptLinksInLoops(std::span<const std::uint32_t> numbers,
                                          std::span<const std::uint32_t> parents,
                                          std::span<const std::uint32_t> kept) {
  const auto positionOf = [&](std::uint32_t number) -> std::size_t {
    const auto found = std::lower_bound(numbers.begin(), numbers.end(), number);
    return found != numbers.end() && *found == number
               ? static_cast<std::size_t>(found - numbers.begin())
               : std::numeric_limits<std::size_t>::max();
  };
  // Each message has one parent at most, so a tree holds no loop but the
  // one a link from its top message back into it would close. A message
  // whose link is kept has no parent by the rules: it is the top of its
  // tree until its link is added.
  Trees trees(numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::size_t parent = parents[i] != 0 ? positionOf(parents[i]) : numbers.size();
    if (parent < numbers.size()) trees.join(i, parent);
  }
  std::vector<std::size_t> closing;
  for (std::size_t i = numbers.size(); i-- > 0;) {
    if (parents[i] != 0 || kept[i] == 0) continue;
    const std::size_t parent = positionOf(kept[i]);
    if (parent >= numbers.size()) continue;
    if (trees.root(parent) == trees.root(i))
      closing.push_back(i);
    else
      trees.join(i, parent);
  }
  std::reverse(closing.begin(), closing.end());
  return closing;
}

}  // namespace linker
