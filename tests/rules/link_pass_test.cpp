// Reply matching, through whole in-process runs: a table of the cases that
// matter, and a randomized comparison with the literal walk that reads every
// candidate again.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <iterator>
#include <random>

#include "fault_host.h"
#include "link_pass.h"
#include "linker.h"
#include "memory_host.h"
#include "messages.h"
#include "literal_linker.h"
#include "summary.h"

namespace {

using testsupport::Bytes;
using testsupport::makeMessage;
using testsupport::textAt;

// A message as a test describes it before the run. The number is signed and gives the file its
// name, so negative numbers and 0 are possible; replyTo and nextReply are links already stored in
// the header, 0 for none.
struct Msg {
  std::int16_t number;
  std::string from, to, text;
  std::int16_t replyTo = 0, nextReply = 0;
};

using testsupport::Links;

const std::string kDir = "/a/";

// Writes the area into the host, one file per message, in the order the vector has them. That
// order need not be the order of the numbers, and several tests shuffle it on purpose.
void fill(msgarea::MemoryHost& host, const std::vector<Msg>& area,
          std::optional<std::int16_t> lastRead) {
  host.addDirectory(kDir);
  for (const Msg& m : area) {
    Bytes bytes = makeMessage({.from = m.from, .to = m.to, .replyTo = m.replyTo,
                               .nextReply = m.nextReply, .text = m.text});
    // Only ever lengthens a file: a short text is followed by carriage returns up to 260 bytes,
    // which takes the file past offset 210, where the search begins.
    if (bytes.size() < 260) bytes.resize(260, '\r');
    host.addFile(kDir, msgarea::messageFileName(m.number), bytes);
  }
  // The mark is a file of one 16-bit word beside the messages. Without a mark no such file exists
  // at all, which is not the same as a mark of 0.
  if (lastRead) {
    Bytes word(2);
    msgarea::storeWord(word.data(), *lastRead);
    host.addFile(kDir, "lastread", word);
  }
}

// The /i switch goes together with the lastread file: link() asks for it exactly when the area was
// given a mark.
std::vector<const char*> argumentsFor(bool incremental) {
  if (incremental) return {"/a", "/i"};
  return {"/a"};
}

// Runs quote-linker, checks that the literal walk gives the same bytes and
// output, and returns the links of every message after the run.
std::map<int, Links> link(const std::vector<Msg>& area,
                          std::optional<std::int16_t> lastRead = std::nullopt) {
  // Each linker changes the files it works on, so both get their own host, filled alike from the
  // same description.
  msgarea::MemoryHost real, literal;
  fill(real, area, lastRead);
  fill(literal, area, lastRead);
  const auto arguments = argumentsFor(lastRead.has_value());
  EXPECT_EQ(linker::runQuoteLinker(real, arguments), 0);
  EXPECT_EQ(testsupport::runLiteralLinker(literal, arguments), 0);
  // Compares all files of the directory byte for byte, so a change outside the two link words, or
  // to the lastread file, would show here as well.
  EXPECT_EQ(real.files(kDir), literal.files(kDir));
  EXPECT_EQ(real.output(), literal.output());
  // With the comparison above, this requires both runs to be silent.
  EXPECT_EQ(real.output(), "");
  std::map<int, Links> links;
  for (const Msg& m : area) {
    // Dereferenced without a check: this relies on the run leaving every message under its old
    // file name.
    const Bytes& file = *real.file(kDir, msgarea::messageFileName(m.number));
    links[m.number] = {testsupport::replyToOf(file),
                       testsupport::nextReplyOf(file)};
  }
  return links;
}

// A message with `text` at offset 230, long enough to be searched.
std::string body(const std::string& text) { return testsupport::body(text, 100); }
// Puts the fragment behind a quote mark with initials. The initials XY agree with no name used in
// the tables, since the original's author is looked for by the initials of the addressee, not by
// those in the mark.
std::string quoting(const std::string& fragment) {
  return body(" XY> " + fragment);
}

const std::string kWelcome = "Welcome to the new sample echo, friends";
const std::string kQuote = " XY> Welcome to the new";

// One area and the links expected after the run. The maps are compared whole, so expected has to
// list every message of the area, also those that stay without links.
struct LinkCase {
  std::string label;
  std::vector<Msg> area;
  std::map<int, Links> expected;
  std::optional<std::int16_t> lastRead = std::nullopt;
};

TEST(LinkPassTest, MatchesTheNearestEarlierQuotedMessage) {
  // Links read {replyTo, nextReply}: {2, {0, 3}}, {3, {2, 0}} means that 3 answers 2 and that 2
  // names 3 as its reply. The quoted fragment is not searched for in full: of the 33 characters
  // "abcdefghijklmnopqrstuvwxyz0123456" an original holding the first 29, up to "012", matches,
  // and one holding 28, up to "01", does not.
  const LinkCase cases[] = {
      {"reply linked to its original",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to the new")}},
       {{2, {0, 3}}, {3, {2, 0}}}},
      {"first summary never linked, even when it quotes",
       {{2, "Joe Sysop", "Joe Sysop", quoting("Welcome") + kWelcome}},
       {{2, {0, 0}}}},
      {"a message numbered 0 is never the original: replyTo 0 is no link",
       {{0, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to the new")}},
       {{0, {0, 0}}, {3, {0, 0}}}},
      {"past 0 to the next nearest original",
       {{-2, "Joe Sysop", "All", body(kWelcome)},
        {0, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to the new")}},
       {{-2, {0, 3}}, {0, {0, 0}}, {3, {-2, 0}}}},
      {"only lower numbers are candidates",
       {{3, "Ann Reader", "Joe Sysop", quoting("Welcome to the new")},
        {9, "Joe Sysop", "All", body(kWelcome)}},
       {{3, {0, 0}}, {9, {0, 0}}}},
      {"no match keeps the stored replyTo",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Nothing like it"), 77}},
       {{2, {0, 0}}, {3, {77, 0}}}},
      {"a stored replyTo is replaced",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to"), 77}},
       {{2, {0, 3}}, {3, {2, 0}}}},
      {"two replies: the lower becomes nextReply",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {5, "Bob Writer", "Joe Sysop", quoting("the new sample")},
        {4, "Ann Reader", "Joe Sysop", quoting("Welcome to")}},
       {{2, {0, 4}}, {4, {2, 0}}, {5, {2, 0}}}},
      {"a non-zero nextReply is kept",
       {{2, "Joe Sysop", "All", body(kWelcome), 0, 40},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to")}},
       {{2, {0, 40}}, {3, {2, 0}}}},
      {"nearest of two matching candidates",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {6, "Joe Sysop", "All", body("Again: " + kWelcome)},
        {9, "Ann Reader", "Joe Sysop", quoting("Welcome to the new")}},
       {{2, {0, 0}}, {6, {0, 9}}, {9, {6, 0}}}},
      {"candidates with other initials are passed over",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Jim Smith", "All", body("nothing to see")},
        {4, "Ann Reader", "All", body(kWelcome)},
        {5, "Ann Reader", "Joe Sysop", quoting("Welcome to the new")}},
       {{2, {0, 5}}, {3, {0, 0}}, {4, {0, 0}}, {5, {2, 0}}}},
      {"the second initial must agree too",
       {{2, "Joe User", "All", body(kWelcome)},
        {3, "Jim Smith", "All", body(kWelcome)},
        {4, "Ann Reader", "Joe User", quoting("Welcome to the new")}},
       {{2, {0, 4}}, {3, {0, 0}}, {4, {2, 0}}}},
      {"a chain of quotations",
       {{2, "Joe Sysop", "All", body("First words of the thread")},
        {3, "Ann Reader", "Joe Sysop",
         quoting("First words") + body("Second words from Ann")},
        {4, "Joe Sysop", "Ann Reader", quoting("Second words")}},
       {{2, {0, 3}}, {3, {2, 4}}, {4, {3, 0}}}},
      {"with /i, a message at the mark is a candidate, never a reply",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop",
         quoting("Welcome to") + body("Ann says hello")},
        {4, "Joe Sysop", "Ann Reader", quoting("Ann says")}},
       {{2, {0, 0}}, {3, {0, 4}}, {4, {3, 0}}},
       3},
      {"one-word names: first letters decide",
       {{2, "Joe", "All", body(kWelcome)},
        {3, "Ann", "Jim", quoting("Welcome to")}},
       {{2, {0, 3}}, {3, {2, 0}}}},
      {"initials differing in case do not agree",
       {{2, "joe sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to")}},
       {{2, {0, 0}}, {3, {0, 0}}}},
      {"one-character fragment: nearest candidate with those initials",
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Joe Sysop", "All", body("unrelated")},
        {4, "Ann Reader", "All", body(kWelcome)},
        {5, "Ann Reader", "Joe Sysop", quoting("Q")}},
       {{3, {0, 5}}, {5, {3, 0}}, {2, {0, 0}}, {4, {0, 0}}}},
      {"30 characters are searched as 29",
       {{2, "Joe Sysop", "All", body("abcdefghijklmnopqrstuvwxyz012!")},
        {3, "Ann Reader", "Joe Sysop",
         quoting("abcdefghijklmnopqrstuvwxyz0123456")}},
       {{2, {0, 3}}, {3, {2, 0}}}},
      {"28 of 29 characters do not match",
       {{2, "Joe Sysop", "All", body("abcdefghijklmnopqrstuvwxyz01!")},
        {3, "Ann Reader", "Joe Sysop",
         quoting("abcdefghijklmnopqrstuvwxyz0123456")}},
       {{2, {0, 0}}, {3, {0, 0}}}},
      {"key at offset 210 matches, ending at 1024 matches",
       {{2, "Joe Sysop", "All", textAt(210, "Head of text!") + std::string(400, '.')},
        {3, "Joe Sysop", "All", textAt(1024 - 9, "Tail end!")},
        {4, "Ann Reader", "Joe Sysop", quoting("Tail end!")},
        {5, "Ann Reader", "Joe Sysop", quoting("Head of text!")}},
       {{2, {0, 5}}, {3, {0, 4}}, {4, {3, 0}}, {5, {2, 0}}}},
      {"key before 210 or past 1024 does not match",
       {{2, "Joe Sysop", "All",
         textAt(200, "Early bird") + std::string(900, '.') + "Late owl here"},
        {3, "Ann Reader", "Joe Sysop", quoting("Early bird!")},
        {4, "Ann Reader", "Joe Sysop", quoting("Late owl here")}},
       {{2, {0, 0}}, {3, {0, 0}}, {4, {0, 0}}}},
      {"key crossing offset 210 does not match",
       {{2, "Joe Sysop", "All", textAt(205, "Straddle line") + std::string(300, '.')},
        {3, "Ann Reader", "Joe Sysop", quoting("Straddle line")}},
       {{2, {0, 0}}, {3, {0, 0}}}},
      {"case, line break and spacing differences do not match",
       {{2, "Joe Sysop", "All", body("Welcome to\rthe new  sample echo")},
        {3, "Ann Reader", "Joe Sysop", quoting("welcome to")},
        {4, "Ann Reader", "Joe Sysop", quoting("Welcome to the")},
        {5, "Ann Reader", "Joe Sysop", quoting("the new sample")}},
       {{2, {0, 0}}, {3, {0, 0}}, {4, {0, 0}}, {5, {0, 0}}}},
      {"signed order; reply 0 leaves nextReply free for the next",
       {{-5, "Joe Sysop", "All", body(kWelcome)},
        {0, "Ann Reader", "Joe Sysop", quoting("Welcome to")},
        {7, "Bob Writer", "Joe Sysop", quoting("Welcome to")}},
       {{-5, {0, 7}}, {0, {-5, 0}}, {7, {-5, 0}}}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.label);
    // link() also compares the run with the literal walk, so a row tests both the expected links
    // and the agreement of the two linkers.
    EXPECT_EQ(link(c.area, c.lastRead), c.expected);
  }
}

TEST(LinkPassTest, WritesOnlyTheHeadersWhoseLinksChange) {
  msgarea::MemoryHost memory;
  fill(memory,
       {{2, "Joe Sysop", "All", body(kWelcome)},
        {3, "Ann Reader", "Joe Sysop", quoting("Welcome to")},
        {4, "Cy Lurker", "All", body("nothing"), 9, 9},
        {5, "Bob Writer", "All", body("nothing")}},
       std::nullopt);
  // Passes the calls on to the memory host and counts them; no fault is set here.
  msgarea::FaultHost host(memory);
  const std::vector<const char*> arguments{"/a"};
  // A copy, taken before the run, because the files in the memory host are changed in place.
  const auto before = memory.files(kDir);
  EXPECT_EQ(linker::runQuoteLinker(host, arguments), 0);
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : memory.files(kDir))
    if (bytes != before.at(name)) changed.push_back(name);
  // Message 3 gets replyTo 2 and message 2 gets nextReply 3. Message 4 quotes nothing and keeps
  // its stored 9 and 9, so its header must not be written.
  EXPECT_EQ(changed, (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(host.calls(msgarea::Op::write), 2);  // one word each
  // Whatever memory the run took from the host has to be given back by its end.
  EXPECT_EQ(memory.liveAllocations(), 0);
  // A second run finds every link in place and writes nothing.
  msgarea::FaultHost again(memory);
  // Works on the files the first run left, but through a new counting host, since the first one's
  // count already stands at 2.
  EXPECT_EQ(linker::runQuoteLinker(again, arguments), 0);
  EXPECT_EQ(again.calls(msgarea::Op::write), 0);
}

// Random areas with few authors (some sharing initials), texts around the
// 210/512/1024 boundaries, quotes taken from earlier messages' texts or made
// up, stored links, shuffled directory order and sometimes a last-read mark.
class AreaGenerator {
 public:
  // The seed determines the draws, so the seed named in a failure's trace brings the same area
  // back. Adding or moving a draw changes the areas of all seeds.
  explicit AreaGenerator(std::uint32_t seed) : random_(seed) {}

  // Builds the messages one by one, each quoting only texts made before it. The numbers are drawn
  // at random, so the quoted message may well have the higher number and then must not be linked.
  std::vector<Msg> area() {
    // Equal initials under other names, and names that share only the
    // first initial.
    static const char* const names[] = {"Ann Reader", "Al Rider", "Bob",      "Bert",
                                        "bob x",      "Cy Lurker", "",        " Dee",
                                        "Ann Smith",  "Cy Reader"};
    constexpr int kNames = static_cast<int>(std::size(names));
    const int count = 2 + pick(40);
    std::vector<std::int16_t> numbers;
    while (static_cast<int>(numbers.size()) < count) {
      // Numbers run from -60 to 199. Number 1 is left out, and so are repeats, because two
      // messages with one number would share a file name. That leaves 259 numbers for at most 41
      // messages, so the loop ends.
      const auto n = static_cast<std::int16_t>(pick(260) - 60);
      if (n != 1 && std::find(numbers.begin(), numbers.end(), n) == numbers.end())
        numbers.push_back(n);
    }
    std::vector<Msg> messages;
    for (std::int16_t number : numbers) {
      // Inside braces the draws are made from left to right, which fixes who gets which name.
      Msg m{number, names[pick(kNames)], names[pick(kNames)], text()};
      if (!messages.empty() && pick(10) < 7) {
        const Msg& source = messages[static_cast<std::size_t>(pick(static_cast<int>(messages.size())))];
        // A reply mostly goes to the author it quotes, as only then can the initials agree; one in
        // five gets a name drawn at random, so that many quotes meet other initials.
        m.to = pick(5) == 0 ? names[pick(kNames)] : source.from;
        insertQuote(m.text, source.text);
      }
      // Stored links from -100 to 199 often name no message of the area. They matter because an
      // unmatched reply keeps its replyTo and a non-zero nextReply is not replaced.
      if (pick(6) == 0) m.replyTo = static_cast<std::int16_t>(pick(300) - 100);
      if (pick(6) == 0) m.nextReply = static_cast<std::int16_t>(pick(300) - 100);
      messages.push_back(m);
    }
    std::shuffle(messages.begin(), messages.end(), random_);
    return messages;
  }

  // Gives no mark in three of four calls, otherwise one from -40 to 159, which need not be the
  // number of a message. It draws from the same sequence as area(), so the order of the two calls
  // matters.
  std::optional<std::int16_t> lastRead() {
    if (pick(4) != 0) return std::nullopt;
    return static_cast<std::int16_t>(pick(200) - 40);
  }

 private:
  // Gives 0 to bound - 1; bound must be positive, since the remainder by 0 is undefined.
  int pick(int bound) {
    return static_cast<int>(random_() % static_cast<std::uint32_t>(bound));
  }

  std::string text() {
    static const char* const words[] = {"the", "echo", "modem", "line", "a",
                                        "reads", "zone", "BBS", "ok"};
    // With a message header of 190 bytes, texts of 20, 322 and 834 bytes end at offsets 210, 512
    // and 1024. The lengths lie around these, and up to 7 more are added: 318 gives 318 to 325, on
    // both sides of 322.
    static const std::size_t lengths[] = {20, 25, 60, 300, 318, 322, 500,
                                          830, 834, 840, 1200};
    const std::size_t length = lengths[pick(11)] + static_cast<std::size_t>(pick(8));
    std::string s;
    while (s.size() < length) {
      s += words[pick(9)];
      // Of twelve draws one gives a line break, one a double space and one a tab. Matching is
      // exact about spacing, so such gaps make texts of the same words differ.
      const int gap = pick(12);
      s += gap == 0 ? "\r" : gap == 1 ? "  " : gap == 2 ? "\t" : " ";
    }
    // Cuts the last word or gap where needed, so that the length is exact and the boundaries are
    // really met.
    s.resize(length);
    return s;
  }

  void insertQuote(std::string& text, const std::string& source) {
    std::string fragment;
    if (pick(4) == 0) {
      fragment = "made up " + std::to_string(pick(1000));
    } else {
      // Needs a source that is not empty; text() gives at least 20 characters.
      const std::size_t from = static_cast<std::size_t>(pick(static_cast<int>(source.size())));
      // Takes 1 to 40 characters, fewer where the source ends first. This covers the one-character
      // fragment as well as fragments longer than the 29 characters that are searched for.
      fragment = source.substr(from, static_cast<std::size_t>(1 + pick(40)));
    }
    // Uses a mark with initials or a bare one, and ends the quote with a line break.
    const std::string quote = (pick(2) ? " XY> " : ">") + fragment + "\r";
    // The added 1 lets the quote also go after the last character; elsewhere it may split a word
    // or an earlier quote.
    const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size()) + 1));
    text.insert(at, quote);
  }

  std::mt19937 random_;
};

TEST(LinkPassTest, SameLinksAsTheLiteralWalkOnRandomAreas) {
  int linked = 0;
  for (std::uint32_t seed = 1; seed <= 1500; ++seed) {
    AreaGenerator generator(seed);
    const auto area = generator.area();
    const auto lastRead = generator.lastRead();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The comparison with the literal walk happens inside link(); the loop only counts the
    // messages that have a replyTo afterwards.
    for (const auto& [number, links] : link(area, lastRead))
      linked += links.replyTo != 0 ? 1 : 0;
    // Stops at the first seed that fails, so that its trace is not buried under those of later
    // seeds.
    if (HasFailure()) break;
  }
  // The generator must make areas in which replies really get linked.
  EXPECT_GT(linked, 5000);
}

// Areas large enough for a long group: most messages by one author, every
// reply to him, quoting anything before it or nothing at all. Such a group
// has many replies searched for at once, and replies that quote from far
// back.
TEST(LinkPassTest, SameLinksAsTheLiteralWalkOnLongOneAuthorGroups) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t bound) { return random() % bound; };
    static const char* const words[] = {"the", "echo", "modem", "line", "a", "zone", "ok"};
    std::vector<Msg> area;
    std::vector<std::string> texts;
    int linked = 0;
    // Numbers rise from 2 to 399 as the texts are made, so here a quoted text comes from a lower
    // number, unlike in AreaGenerator.
    for (std::int16_t number = 2; number < 400; ++number) {
      // The bound is drawn anew before each word, so a text has at least 150 characters and long
      // ones are rare.
      std::string text;
      while (text.size() < 150 + pick(900)) text += std::string(words[pick(7)]) + (pick(9) ? " " : "\r");
      // Nine in ten messages are by the one author and all are addressed to him, which puts nearly
      // the whole area into one group.
      Msg m{number, pick(10) ? "Joe Sysop" : "Ann Reader", "Joe Sysop", ""};
      if (!texts.empty() && pick(10) < 7) {
        const std::string& source = texts[pick(texts.size())];
        const std::size_t length = 1 + pick(40);
        const std::string fragment =
            pick(2) ? "made up " + std::to_string(pick(100000))
                    : source.substr(pick(source.size()), length);
        text = " XY> " + fragment + "\r" + text;
      }
      // Stored with its quote, so a later message can quote a quotation. The reference to the
      // source text is out of use by now; push_back may move the strings.
      texts.push_back(text);
      m.text = body(text);
      area.push_back(m);
    }
    // Shuffled only after numbering: the links must follow the numbers, not the order in which the
    // files were added.
    std::shuffle(area.begin(), area.end(), random);
    for (const auto& [number, links] : link(area)) linked += links.replyTo != 0 ? 1 : 0;
    // No links were stored in these areas, so a non-zero replyTo was set by the run itself.
    EXPECT_GT(linked, 50);
  }
}

// The matching shared out over threads: one author's group large enough to
// be searched in several ranges of candidates and walked in several runs of
// replies, beside small groups, gives the links one thread gives.
TEST(LinkPassTest, SeveralThreadsGiveTheLinksOfOne) {
  std::mt19937 random(11);
  const auto pick = [&](std::size_t bound) { return random() % bound; };
  static const char* const words[] = {"the", "echo", "modem", "line", "a", "zone", "ok", "BBS"};
  static const char* const authors[] = {"Joe Sysop", "Ann Reader", "Bob Writer", "Cy Lurker"};
  // Numbers start at 2, so the last is 12001, which still fits the signed 16-bit number.
  constexpr std::size_t kMessages = 12000;
  std::vector<Bytes> files;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < kMessages; ++i) {
    std::string text;
    while (text.size() < 100 + pick(800)) text += std::string(words[pick(8)]) + (pick(9) ? " " : "\r");
    // Eight in ten messages are by the first author; the other three share the rest and form the
    // small groups.
    const char* from = authors[pick(10) < 8 ? 0 : 1 + pick(3)];
    const char* to = "All";
    if (i > 0 && pick(10) < 7) {
      // Mostly to the main author, quoting anything before, near or far, or
      // nothing that is there.
      to = pick(4) != 0 ? authors[0] : authors[1 + pick(3)];
      // Half of the quotes reach back at most 20 messages, the others anywhere. For i = 1000 the
      // near draw gives texts 980 to 999; for i = 5 it is below 5, so the index cannot fall under
      // 0.
      const std::string& source = texts[i - 1 - (pick(2) ? pick(std::min<std::size_t>(i, 20)) : pick(i))];
      const std::string fragment = pick(3) == 0 ? "made up " + std::to_string(pick(1000000))
                                                : source.substr(pick(source.size()), 1 + pick(40));
      text = " XY> " + fragment + "\r" + text;
    }
    texts.push_back(text);
    // The files are made once and serve all the runs below, whatever the number of workers.
    files.push_back(makeMessage({.from = from, .to = to, .text = body(text)}));
  }
  // Calls the matching directly, without a host. The summaries are built anew in each call,
  // because the pass leaves its links in them and a later run must not start from those.
  const auto linkWith = [&](unsigned workers) {
    std::vector<linker::MessageSummary> summaries(files.size());
    // Holds pointers into summaries, which got its full size above and must not grow while they
    // are in use.
    std::vector<linker::MessageSummary*> ordered;
    for (std::size_t i = 0; i < files.size(); ++i) {
      Bytes& bytes = files[i];
      linker::MessageSummary& s = summaries[i];
      // Only the first kMessageReadSize bytes are summarised and searched, however long the
      // message is.
      const std::size_t read = std::min<std::size_t>(bytes.size(), linker::kMessageReadSize);
      linker::summariseBytes(std::span<const std::uint8_t>(bytes.data(), read), 0, s);
      s.number = static_cast<std::int16_t>(i + 2);
      // Points into the message's own bytes without copying them, so files must stay unchanged
      // during the pass.
      s.text = bytes.data() + linker::kTextSearchStart;
      // The subtraction is unsigned and needs a message that reaches the start of the search; the
      // texts begin at offset 230, which ensures it.
      s.textLength = read - linker::kTextSearchStart;
      // Added in rising number, the order in which the pass is given its messages here.
      ordered.push_back(&s);
    }
    linker::linkPass(ordered, workers);
    std::vector<Links> links;
    for (const linker::MessageSummary& s : summaries)
      links.push_back(
          {static_cast<std::int16_t>(s.replyTo), static_cast<std::int16_t>(s.nextReply)});
    return links;
  };
  const auto one = linkWith(1);
  const auto linked = std::count_if(one.begin(), one.end(),
                                     [](const Links& l) { return l.replyTo != 0; });
  EXPECT_GT(linked, 3000);
  // Both links of all 12000 messages must equal those of the single worker, so a difference in
  // which reply becomes nextReply fails as well.
  for (const unsigned workers : {2u, 5u, 16u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    EXPECT_EQ(linkWith(workers), one);
  }
}

// A one-character fragment in a group whose replies mostly quote nothing,
// among many one-character keys that are never found: the nearest
// candidate still holds the empty key.
TEST(LinkPassTest, EmptyKeyLinksTheNearestCandidateInALongGroup) {
  std::vector<Msg> area;
  std::int16_t number = 2;
  // These take the numbers 2 to 101, so 101 is the candidate nearest to any reply that follows.
  for (int i = 0; i < 100; ++i) area.push_back({number++, "Joe Sysop", "All", body("plain words")});
  for (int i = 0; i < 80; ++i)
    area.push_back({number++, "Ann Reader", "Joe Sysop", quoting("zq made up " + std::to_string(i))});
  // Two characters in the quote leave a key of one character, and none of these twelve occurs in
  // "plain words". They take the numbers 182 to 193, after the 80 made-up quotes at 102 to 181.
  for (const char c : std::string("#$%&*+=@^~|{"))
    area.push_back({number++, "Ann Reader", "Joe Sysop", quoting(std::string(1, c) + "x")});
  const std::int16_t last = number;
  // Number 194. Its single character leaves an empty key, which any candidate holds, so the
  // nearest one with the right initials is taken; the messages in between are by another author.
  area.push_back({last, "Ann Reader", "Joe Sysop", quoting("Q")});
  const auto links = link(area);
  EXPECT_EQ(links.at(last), (Links{101, 0}));
  // The lowest-numbered reply takes nextReply, so finding 194 here also shows that none of the 92
  // replies before it was linked to 101.
  EXPECT_EQ(links.at(101), (Links{0, last}));
}

}  // namespace
