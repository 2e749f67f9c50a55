// Whole reply chains from what each message answers.
#include <gtest/gtest.h>

#include <map>

#include "reply_chains.h"

namespace {

using Links = std::map<std::uint32_t, linker::ChainLinks>;

// Turns the map into the two parallel vectors chainLinks takes, in ascending number order because
// std::map iterates that way. The result comes back by position, so it is keyed by number again to
// compare with a case's table.
Links chains(const std::map<std::uint32_t, std::uint32_t>& replyTo) {
  std::vector<std::uint32_t> numbers, parents;
  for (const auto& [number, parent] : replyTo) {
    numbers.push_back(number);
    parents.push_back(parent);
  }
  const auto links = linker::chainLinks(numbers, parents);
  Links out;
  for (std::size_t i = 0; i < numbers.size(); ++i) out[numbers[i]] = links[i];
  return out;
}

TEST(ReplyChainsTest, EachParentChainsExactlyTheMessagesThatAnswerIt) {
  struct Case {
    std::string label;
    std::map<std::uint32_t, std::uint32_t> replyTo;
    // Each triple is replyTo, reply1st, replyNext, with 0 for none. In the first case 2 is {1, 4,
    // 3}: it answers 1, its own first reply is 4, and 3 is the next answer to 1.
    Links expected;
  };
  const Case cases[] = {
      // The tree 1 -> 2 -> 4 -> 5, 2 -> 8, 1 -> 3 -> 7, 1 -> 6.
      {"a tree of three levels",
       {{1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 4}, {6, 1}, {7, 3}, {8, 2}},
       {{1, {0, 2, 0}},
        {2, {1, 4, 3}},
        {3, {1, 7, 6}},
        {4, {2, 5, 8}},
        {5, {4, 0, 0}},
        {6, {1, 0, 0}},
        {7, {3, 0, 0}},
        {8, {2, 0, 0}}}},
      {"a parent numbered above its replies",
       {{3, 9}, {5, 9}, {9, 0}},
       {{3, {9, 0, 5}}, {5, {9, 0, 0}}, {9, {0, 3, 0}}}},
      {"a replyTo to no message of the base is kept and chains nothing",
       {{101, 0}, {102, 77}, {103, 101}},
       {{101, {0, 103, 0}}, {102, {77, 0, 0}}, {103, {101, 0, 0}}}},
      {"a message that answers itself joins no chain",
       {{4, 4}, {5, 4}},
       {{4, {4, 5, 0}}, {5, {4, 0, 0}}}},
      {"a loop: each is the other's only reply",
       {{2, 3}, {3, 2}},
       {{2, {3, 3, 0}}, {3, {2, 2, 0}}}},
      {"no message", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(chains(c.replyTo), c.expected) << c.label;
}

// The kept links that would close a loop, lowest-numbered first.
TEST(ReplyChainsTest, AKeptLinkNeverClosesALoop) {
  struct Case {
    std::string label;
    // By number: the rules' parent and the kept link.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links;
    // Compared as a vector, so the ascending order is checked as well as the members.
    std::vector<std::uint32_t> closing;  // numbers
  };
  // With 1 and 2 kept as answers to each other, dropping 1's link is enough: 2 -> 1 then ends at
  // 1, so 2 stays out of the list. Where 1 has the rules' parent 2, that link stands and 2's kept
  // link goes instead.
  const Case cases[] = {
      {"a message that answered itself", {{6, {0, 0}}, {7, {0, 7}}}, {7}},
      {"two that answered each other: the lower's link goes", {{1, {0, 2}}, {2, {0, 1}}}, {1}},
      {"a loop of three", {{1, {0, 3}}, {2, {0, 1}}, {3, {0, 2}}}, {1}},
      {"a loop of three numbered against it", {{1, {0, 2}}, {2, {0, 3}}, {3, {0, 1}}}, {1}},
      {"a kept link back through the rules' links", {{1, {0, 3}}, {2, {1, 0}}, {3, {2, 0}}},
       {1}},
      {"a rules' parent wins over a kept link", {{1, {2, 2}}, {2, {0, 1}}}, {2}},
      {"two loops", {{1, {0, 2}}, {2, {0, 1}}, {3, {0, 4}}, {4, {0, 3}}, {5, {0, 5}}}, {1, 3, 5}},
      {"a long chain and trees: no loop",
       {{1, {0, 0}}, {2, {0, 1}}, {3, {0, 2}}, {4, {0, 3}}, {5, {1, 0}}, {6, {0, 5}}, {7, {0, 2}}},
       {}},
      {"links to higher numbers and outside the messages: no loop",
       {{1, {0, 2}}, {2, {0, 3}}, {3, {0, 99}}, {4, {0, 0}}}, {}},
      {"a loop of the rules' links alone is left to them", {{1, {2, 0}}, {2, {1, 0}}}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> numbers, parents, kept;
    for (const auto& [number, link] : c.links) {
      numbers.push_back(number);
      parents.push_back(link.first);
      kept.push_back(link.second);
    }
    std::vector<std::uint32_t> closing;
    // The function returns positions in the three vectors, not message numbers.
    for (const std::size_t at : linker::keptLinksInLoops(numbers, parents, kept))
      closing.push_back(numbers[at]);
    EXPECT_EQ(closing, c.closing) << c.label;
  }
}

}  // namespace

namespace linker {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// ChainLinks; elsewhere a failed comparison would not print the triples this way.
void PrintTo(const ChainLinks& links, std::ostream* out) {
  *out << '(' << links.replyTo << ", " << links.reply1st << ", " << links.replyNext << ')';
}
}  // namespace linker
