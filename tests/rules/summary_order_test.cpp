// The order of the summaries: the literal walk's list, kept by inserting
// each summary at its place, and the linker's single sort, which must give
// the same order.
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "literal_linker.h"
#include "summary_order.h"

namespace {

using linker::MessageSummary;
using testsupport::ListedSummary;
using testsupport::SummaryList;

// Summaries with a tag in `replyTo`, to tell equal numbers apart.
struct Pool {
  // A deque never moves its items when it grows at the end, so the pointers handed out by make()
  // and stored in the list's links stay valid. A vector would leave them dangling.
  std::deque<ListedSummary> items;
  ListedSummary* make(std::int16_t number, std::int16_t tag = 0) {
    ListedSummary& item = items.emplace_back();
    item.summary.number = number;
    item.summary.replyTo = tag;
    return &item;
  }
};

// (number, tag) from head to tail, checking the links both ways.
std::vector<std::pair<int, int>> contents(const SummaryList& list) {
  std::vector<std::pair<int, int>> result;
  const ListedSummary* previous = nullptr;
  for (const ListedSummary* s = list.head; s != nullptr; s = s->next) {
    // Each item's prev must be the item visited just before it, and null at the head.
    EXPECT_EQ(s->prev, previous);
    result.emplace_back(s->summary.number, s->summary.replyTo);
    previous = s;
  }
  return result;
}

TEST(InsertSummaryTest, KeepsAscendingOrderAndPutsNewEqualsFirst) {
  struct Case {
    std::string label;
    std::vector<std::pair<int, int>> inserts;  // number, tag
    std::vector<std::pair<int, int>> expected;
  };
  // The tags show where equals land: after 5/1 and 5/2 the list reads 5/2, 5/1, and inserting 5/3
  // puts it ahead of both, directly behind 3.
  const Case cases[] = {
      {"into empty", {{5, 0}}, {{5, 0}}},
      {"lower than head", {{5, 0}, {3, 0}}, {{3, 0}, {5, 0}}},
      {"equal to head", {{5, 1}, {5, 2}}, {{5, 2}, {5, 1}}},
      {"between neighbours", {{3, 0}, {9, 0}, {5, 0}}, {{3, 0}, {5, 0}, {9, 0}}},
      {"in front of all equals",
       {{3, 0}, {5, 1}, {5, 2}, {9, 0}, {5, 3}},
       {{3, 0}, {5, 3}, {5, 2}, {5, 1}, {9, 0}}},
      {"higher than all", {{3, 0}, {5, 0}, {9, 0}}, {{3, 0}, {5, 0}, {9, 0}}},
      {"signed order", {{1, 0}, {-1, 0}, {-32768, 0}, {32767, 0}},
       {{-32768, 0}, {-1, 0}, {1, 0}, {32767, 0}}},
  };
  for (const Case& c : cases) {
    Pool pool;
    SummaryList list;
    for (const auto& [number, tag] : c.inserts)
      testsupport::insertSummary(list, pool.make(static_cast<std::int16_t>(number),
                                                 static_cast<std::int16_t>(tag)));
    EXPECT_EQ(contents(list), c.expected) << c.label;
    // This reads through head, so each case must insert at least one summary.
    EXPECT_EQ(list.head->prev, nullptr);
  }
}

TEST(OrderSummariesTest, SameOrderAsInsertingOneByOne) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    const int count = static_cast<int>(random() % 40);
    // With range 50 the numbers run from -25 to 24, with range 1 they are all 0, so ties and
    // negative numbers both turn up.
    const int range = 1 + static_cast<int>(random() % 50);
    Pool pool;
    SummaryList inserted;
    std::vector<MessageSummary*> summaries;
    for (int i = 0; i < count; ++i) {
      const auto number =
          static_cast<std::int16_t>(static_cast<int>(random() % range) - range / 2);
      // The list and the vector get separate items with the same number and tag.
      testsupport::insertSummary(inserted, pool.make(number, static_cast<std::int16_t>(i)));
      summaries.push_back(&pool.make(number, static_cast<std::int16_t>(i))->summary);
    }
    // For number 4 added with tag 0 and then tag 1, the list holds tag 1 first, so a stable
    // ascending sort of the vector as filled would fail here.
    linker::orderSummaries(summaries);
    std::vector<std::pair<int, int>> sorted;
    for (const MessageSummary* s : summaries) sorted.emplace_back(s->number, s->replyTo);
    ASSERT_EQ(sorted, contents(inserted)) << "round " << round;
  }
}

}  // namespace
