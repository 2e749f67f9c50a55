// The quote rule over texts searched as they are read, in any order,
// against the link pass over kept texts: the same links on random lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "link_pass.h"
#include "messages.h"
#include "quote_search.h"
#include "summary.h"

namespace {

using testsupport::Bytes;
using testsupport::makeMessage;

struct Links {
  std::int32_t replyTo, nextReply;
  bool operator==(const Links&) const = default;
};

// A list of messages by a few authors, one of them writing most, with
// replies quoting something near, something far, a fragment of one
// character (an empty key), or nothing that is there; some quotations lie
// past what is kept of a text. Message 0 may stand first.
std::vector<Bytes> randomList(std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto pick = [&](std::size_t bound) { return random() % bound; };
  static const char* const words[] = {"the", "echo", "modem", "line", "a", "zone", "ok", "BBS"};
  static const char* const authors[] = {"Joe Sysop", "Ann Reader", "Bob Writer", "Cy Lurker",
                                        "Al Sender", "Jo Smith"};
  const std::size_t count = 1 + pick(seed % 5 == 0 ? 3000 : 200);
  const std::size_t people = 1 + pick(6);
  std::vector<Bytes> files;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text;
    const std::size_t length = pick(3) == 0 ? 700 + pick(500) : 60 + pick(600);
    while (text.size() < length) text += std::string(words[pick(8)]) + (pick(9) ? " " : "\r");
    const char* from = authors[pick(3) != 0 ? 0 : pick(people)];
    const char* to = "All";
    if (i > 0 && pick(10) < 7) {
      to = authors[pick(2) != 0 ? 0 : pick(people)];
      const std::string& source =
          texts[i - 1 - (pick(2) ? pick(std::min<std::size_t>(i, 10)) : pick(i))];
      const std::size_t roll = pick(8);
      const std::string fragment = roll == 0   ? "made up " + std::to_string(pick(100000))
                                   : roll == 1 ? std::string(1, "abz#"[pick(4)])
                                               : source.substr(pick(source.size()), 1 + pick(40));
      text = " XY> " + fragment + "\r" + text;
    }
    texts.push_back(text);
    files.push_back(makeMessage({.from = from, .to = to, .text = testsupport::body(text, 100)}));
  }
  return files;
}

struct Summaries {
  std::vector<linker::MessageSummary> summaries;
  std::vector<linker::MessageSummary*> ordered;
};

Summaries summarise(std::vector<Bytes>& files, bool zeroFirst) {
  Summaries s;
  s.summaries.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t read = std::min<std::size_t>(files[i].size(), linker::kMessageReadSize);
    linker::MessageSummary& summary = s.summaries[i];
    linker::summariseBytes(std::span<const std::uint8_t>(files[i].data(), read), 0, summary);
    summary.number = zeroFirst && i == 0 ? 0 : static_cast<std::int32_t>(i + 1);
    summary.text = files[i].data() + linker::kTextSearchStart;
    summary.textLength = read - linker::kTextSearchStart;
    s.ordered.push_back(&summary);
  }
  return s;
}

std::vector<Links> linksOf(const Summaries& s) {
  std::vector<Links> links;
  for (const linker::MessageSummary& summary : s.summaries)
    links.push_back({summary.replyTo, summary.nextReply});
  return links;
}

TEST(QuoteSearchTest, SameLinksAsTheLinkPassWithTextsInAnyOrder) {
  std::size_t linked = 0, read = 0, messages = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Bytes> files = randomList(seed);
    const bool zeroFirst = seed % 7 == 0;
    Summaries kept = summarise(files, zeroFirst);
    linker::linkPass(kept.ordered);
    const std::vector<Links> expected = linksOf(kept);

    Summaries streamed = summarise(files, zeroFirst);
    linker::QuoteSearch search(streamed.ordered);
    // Blocks of any size, their texts given in any order.
    std::mt19937 random(seed);
    const std::size_t most = 1 + random() % (seed % 3 == 0 ? 4 : 400);
    int below = static_cast<int>(files.size());
    for (;;) {
      const std::vector<int> block = search.nextBlock(most);
      if (block.empty()) break;
      EXPECT_LE(block.size(), most);
      EXPECT_TRUE(std::is_sorted(block.begin(), block.end()));
      EXPECT_LT(block.back(), below);
      below = block.front();
      std::vector<std::size_t> order(block.size());
      for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), random);
      for (const std::size_t i : order) {
        const linker::MessageSummary& s = *streamed.ordered[static_cast<std::size_t>(block[i])];
        search.keep(i, std::span<const std::uint8_t>(s.text, s.textLength));
      }
      search.searchBlock(1 + seed % 4);
      read += block.size();
    }
    search.link();
    EXPECT_EQ(linksOf(streamed), expected);
    linked += static_cast<std::size_t>(std::count_if(
        expected.begin(), expected.end(), [](const Links& l) { return l.replyTo != 0; }));
    messages += files.size();
    if (HasFailure()) break;
  }
  // Replies really get linked, and no text is asked for twice.
  EXPECT_GT(linked, messages / 4);
  EXPECT_LE(read, messages);
}

// Nothing but the texts asked for is needed: a text never given leaves
// its replies unlinked, a reply with an empty key takes the nearest
// candidate without any text, and once a group's replies are settled its
// lower texts are not asked for.
TEST(QuoteSearchTest, OnlyTheTextsNeededAreAskedFor) {
  std::vector<Bytes> files;
  const auto add = [&](const char* from, const char* to, const char* text) {
    files.push_back(makeMessage({.from = from, .to = to, .text = testsupport::body(text)}));
  };
  add("Joe Sysop", "All", "alpha beta");          // 1
  add("Ann Reader", "All", "gamma");              // 2
  add("Ann Reader", "Joe Sysop", " AR> alpha beta\rok");  // 3
  add("Bob Writer", "Ann Reader", " AR> g\rok");  // 4: an empty key
  add("Cy Lurker", "All", "delta epsilon");       // 5
  add("Cy Lurker", "All", "delta epsilon");       // 6
  add("Bob Writer", "Cy Lurker", " CL> delta epsilon\rok");  // 7
  Summaries s = summarise(files, false);
  linker::QuoteSearch search(s.ordered);
  EXPECT_EQ(search.nextBlock(1), std::vector<int>{5});
  search.keep(0, std::span<const std::uint8_t>(s.ordered[5]->text, s.ordered[5]->textLength));
  search.searchBlock();
  // Message 7 has its parent: message 5's text is not wanted; message 1's
  // is, but is never given.
  EXPECT_EQ(search.nextBlock(10), std::vector<int>{0});
  search.searchBlock();
  EXPECT_TRUE(search.nextBlock(10).empty());
  search.link();
  EXPECT_EQ(linksOf(s),
            (std::vector<Links>{{0, 0}, {0, 0}, {0, 4}, {3, 0}, {0, 0}, {0, 7}, {6, 0}}));
}

}  // namespace
