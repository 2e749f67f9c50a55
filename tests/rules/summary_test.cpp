/*
 * Checks how a message's number is taken from its file name and how the bytes of a message become
 * a summary: initials, link words, and the fragment of quoted text with its QUOTES flag. The tests
 * build message bytes with makeMessage, pass them through the summarise helper, and compare the
 * fields. The helper fills the flags and quote with junk first, so a field that is left unwritten
 * shows up as a failure.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fault_host.h"
#include "memory_host.h"
#include "messages.h"
#include "process.h"
#include "summary.h"

namespace {

using linker::MessageSummary;
using linker::QUOTES;
using testsupport::Bytes;
using testsupport::makeMessage;
using testsupport::textAt;

// Reading stops at the first character that is no digit, so "12a" gives 12 and "--3" gives 0.
// Larger values keep their low 16 bits: 40000 - 65536 is -25536, and 99999999 leaves 57599, which
// is -7937 as a signed value.
TEST(ParseMessageNumberTest, TakesTheDecimalStemAsASigned16BitValue) {
  const std::pair<std::string, std::int16_t> cases[] = {
      {"12.msg", 12},       {"0012.MSG", 12},   {"+5.MSG", 5},
      {"-7.msg", -7},       {"40000.MSG", -25536}, {"32768.msg", -32768},
      {"65536.msg", 0},     {"99999999.msg", -7937}, {"NOTES.MSG", 0},
      {" \t9.msg", 9},      {"12.x.msg", 12},   {"--3.msg", 0},
      {"12a.msg", 12},      {"-.msg", 0},       {".msg", 0},
  };
  for (const auto& [name, number] : cases)
    EXPECT_EQ(msgarea::parseMessageNumber(name), number) << name;
}

// The default number 5 lies above the default mark 0, so the marker search runs unless a test asks
// otherwise.
MessageSummary summarise(const Bytes& bytes, std::int16_t number = 5,
                         std::int16_t lastReadMark = 0) {
  MessageSummary summary{};
  summary.number = number;
  summary.flags = 0xFFFF;  // must be written
  std::memset(summary.quote, 'z', sizeof summary.quote);
  linker::summariseBytes(bytes, lastReadMark, summary);
  return summary;
}

// Returns both bytes even when the second is NUL, so expected values must be two characters long,
// as in "J\0"s.
std::string initials(const std::uint8_t (&field)[3]) {
  EXPECT_EQ(field[2], 0);
  return std::string(reinterpret_cast<const char*>(field), 2);
}

TEST(SummariseBytesTest, InitialsOfAuthorAndAddressee) {
  using namespace std::string_literals;
  // The second initial is the character right after the first space, whatever it is: "Joe  User"
  // gives a space, and " Joe User" gives a space and then J. The s suffix keeps the embedded NULs.
  const std::pair<std::string, std::string> cases[] = {
      {"Joe User", "JU"},
      {"Joe", "J\0"s},
      {" Joe User", " J"},
      {"Joe  User", "J "},
      {"Joe ", "J\0"s},
      {"", "\0\0"s},
      {"joe user", "ju"},
  };
  for (const auto& [name, expected] : cases) {
    const auto s = summarise(makeMessage(
        {.from = name, .to = name, .text = std::string(30, 'x')}));
    EXPECT_EQ(initials(s.fromInitials), expected) << '"' << name << '"';
    EXPECT_EQ(initials(s.toInitials), expected) << '"' << name << '"';
  }
}

TEST(SummariseBytesTest, NameScanRunsPastItsFieldToTheEndOfTheBytes) {
  using namespace std::string_literals;
  // A full author field runs on into the addressee's name.
  auto s = summarise(makeMessage({.from = std::string(36, 'A'),
                                  .to = "Bob Smith",
                                  .text = std::string(30, 'x')}));
  // 36 letters leave no terminator in the author field, so the first space found is the one in
  // "Bob Smith", and S becomes the second initial.
  EXPECT_EQ(initials(s.fromInitials), "AS");
  // No space or NUL before the end of what was read: one initial.
  Bytes bytes(210, 'A');
  s = summarise(bytes);
  EXPECT_EQ(initials(s.fromInitials), "A\0"s);
  EXPECT_EQ(initials(s.toInitials), "A\0"s);
  // A space that is the last byte read: one initial too.
  bytes[209] = ' ';
  s = summarise(bytes);
  EXPECT_EQ(initials(s.fromInitials), "A\0"s);
}

TEST(SummariseBytesTest, LinkWordsAsStored) {
  const auto s = summarise(makeMessage(
      {.replyTo = -3, .nextReply = 0x1234, .text = std::string(30, 'x')}));
  EXPECT_EQ(s.replyTo, -3);
  EXPECT_EQ(s.nextReply, 0x1234);
}

struct QuoteCase {
  std::string label;
  std::string text;  // from offset 190
  std::string quote; // expected; empty: no QUOTES
  std::size_t size = 0;  // cut the file to this size when non-zero
};

// The search covers offsets 210 to 511. In the case at 505, the marker and the space take 505 and
// 506, so only the five characters at 507 to 511 are left: "abcde".
TEST(SummariseBytesTest, MarkerSearchAndFragment) {
  const std::string forty(40, 'q');
  const std::string thirty(30, 'r');
  // The literal "\x80" "cd" is split because c and d are hex digits and would otherwise join the
  // escape. The string with a NUL is given its length 5 for the same reason the others need none:
  // only it would end early.
  const QuoteCase cases[] = {
      {"marker at 210", textAt(210, "> Hello world\r\nmore"), "Hello world"},
      {"only in 190-209", textAt(190, ">>>>>>>>>>>>>>>>>>>>") + "plain text",
       ""},
      {"210-byte file searches nothing", textAt(190, "") + std::string(20, '>'),
       "", 210},
      {"only past 512", textAt(512, "> far away"), ""},
      {"at 511, nothing after in 512", textAt(511, "> tail"), "", 512},
      {"fragment cut at 512", textAt(505, "> abcdefghij"), "abcde"},
      {"after initials", textAt(220, "JU> quoted line\r"), "quoted line"},
      {"forty printable", textAt(220, "> " + forty), std::string(30, 'q')},
      {"thirty and CR", textAt(220, "> " + thirty + "\r"), thirty},
      {"trailing spaces kept", textAt(220, "> ab  \rcd"), "ab  "},
      {"two markers", textAt(220, ">> text"), "> text"},
      {"two markers, space", textAt(220, "> > text"), "> text"},
      {"marker ends line", textAt(220, ">\r\n   Next line\r"), "Next line"},
      {"tab skipped", textAt(220, ">\tabc"), "abc"},
      {"tab ends fragment", textAt(220, "> ab\tcd"), "ab"},
      {"NUL and DEL skipped", textAt(220, std::string(">\0\x7f x", 5)), "x"},
      {"high byte ends", textAt(220, "> ab\x80" "cd"), "ab"},
      {"first marker only", textAt(220, "> one\r> two"), "one"},
      {"nothing visible after", textAt(220, ">   \r\n\t") + std::string(5, '\0'),
       ""},
  };
  for (const QuoteCase& c : cases) {
    Bytes bytes = makeMessage({.text = c.text});
    // Padding with CR takes short files past 512 bytes without adding visible text, as a CR ends a
    // fragment and is skipped before one. The cut to c.size must come after it.
    if (bytes.size() < 600) bytes.resize(600, '\r');
    if (c.size != 0) bytes.resize(c.size);
    const auto s = summarise(bytes);
    // Comparing the whole word also proves that the 0xFFFF set beforehand was replaced.
    EXPECT_EQ(s.flags, c.quote.empty() ? 0 : QUOTES) << c.label;
    EXPECT_EQ(std::string(s.quote), c.quote) << c.label;
    // Everything behind the fragment must be zero; leftover 'z' bytes would show here.
    for (std::size_t i = c.quote.size(); i < sizeof s.quote; ++i)
      ASSERT_EQ(s.quote[i], 0) << c.label;
  }
}

TEST(SummariseBytesTest, LastReadGateComparesSigned) {
  const Bytes bytes = makeMessage({.text = textAt(220, "> quoted")});
  struct Case {
    std::int16_t number, mark;
    bool searched;
  };
  // A message is searched when its number is above the mark, so -5 against -1 is not. Mark 0 lets
  // every number through, even -32768.
  const Case cases[] = {
      {100, 100, false}, {101, 100, true}, {99, 100, false}, {5, 0, true},
      {0, -1, true},     {-5, -1, false},  {-1, -1, false},  {-32768, 0, true},
  };
  for (const Case& c : cases) {
    const auto s = summarise(bytes, c.number, c.mark);
    EXPECT_EQ(s.flags == QUOTES, c.searched) << c.number << " / " << c.mark;
    if (!c.searched) {
      EXPECT_EQ(s.quote[0], 0);
    }
  }
}

}  // namespace
