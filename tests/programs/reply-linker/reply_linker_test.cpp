// reply-linker: the id keys, the kludge lines, and whole in-process runs on
// areas whose messages name their parents.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "fault_host.h"
#include "kludges.h"
#include "linker.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"
#include "rule_fixtures.h"

namespace {

using replylinker::idKey;
using replylinker::readIds;
using testsupport::Bytes;
using testsupport::errorLine;
using testsupport::makeMessage;

// Two ids name the same message exactly when their keys are equal, so the cases compare keys with
// each other and leave the key's own form open.
TEST(IdKeyTest, ComparesAsTheIdsDo) {
  struct Case {
    std::string a, b;
    bool same;
  };
  // The long serials guard against fixed-width numbers. 1234567890abcdef1 has 17 hex digits, one
  // more than 64 bits hold, and differs from its partner in the last digit. 10000000000000000abcd
  // cut to its low 64 bits would become abcd and match wrongly. A serial that is not hex is
  // compared as text, without regard to case.
  const Case cases[] = {
      {"2:5020/1042 1a2b3c4d", "2:5020/1042 1A2B3C4D", true},
      {"2:5020/1042 1a2b3c4d", "  2:5020/1042    1a2b3c4d  ", true},
      {"2:5020/1042 0001a2b3", "2:5020/1042 1a2b3", true},  // the serial is a number
      {"2:5020/1042.1@FidoNet 00000001", "2:5020/1042.1@fidonet 1", true},
      {"2:5020/1042 1a2b3c4d", "2:5020/1042 1a2b3c4e", false},
      {"2:5020/1042 1a2b3c4d", "2:5020/1043 1a2b3c4d", false},
      {"2:5020/1042 1a2b3c4d", "2:5020/1042.1 1a2b3c4d", false},
      {"\"Some Net\" 1a2b3c4d", "\"some net\" 1A2B3C4D", true},
      {"\"Some  Net\" 1a2b3c4d", "\"Some Net\" 1a2b3c4d", true},
      {"\"say \"\"hi\"\"\" 1", "\"say \"\"hi\"\"\" 01", true},
      {"\"a b\" 1", "a b 1", false},  // quoted, the space is part of the address
      {"2:5020/1042 notahex", "2:5020/1042 NOTAHEX", true},
      {"2:5020/1042 notahex", "2:5020/1042 nota", false},
      // Serials of any length compare as numbers.
      {"2:5020/1042 0000000000000abcd", "2:5020/1042 abcd", true},
      {"2:5020/1042 000000000000000000000000", "2:5020/1042 0", true},
      {"2:5020/1042 1234567890abcdef1", "2:5020/1042 1234567890abcdef2", false},
      {"2:5020/1042 10000000000000000abcd", "2:5020/1042 abcd", false},
      {"2:5020/1042 00ABCDEF", "2:5020/1042 abcdef", true},  // upper-case hex digits
      // Every letter of an address folds, quoted or not.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ 1", "abcdefghijklmnopqrstuvwxyz 1", true},
      {"\"ABCDEFGHIJKLM NOPQRSTUVWXYZ\" 1", "\"abcdefghijklm nopqrstuvwxyz\" 1", true},
      // "" is a quote inside the address, not its end.
      {"\"a\"\"b\" 1", "\"a\"\"b\" 2", false},
      {"\"a\"\"b\" 1", "\"a\"\"B\"   01", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(idKey(c.a) == idKey(c.b), c.same) << c.a << " / " << c.b;
}

// The text follows the 190-byte header directly, so offsets in the finished file are those in the
// text plus 190.
Bytes withText(const std::string& text) {
  return makeMessage({.text = text});
}

TEST(ReadIdsTest, FindsTheFirstOfEachInKludgeLines) {
  // A hex escape takes in every hex digit that follows. It ends after 01 here because M and R are
  // not hex digits; a kludge name starting with A to F would need a split literal.
  const std::string msgid = "\x01MSGID: 2:5020/1042 1a2b3c4d";
  const std::string reply = "\x01REPLY: 2:5020/99 00ff00ff";
  struct Case {
    std::string label, text;
    bool hasMsgid, hasReply;
  };
  // For the cut case the CR after 7990 letters lies at 190 + 7990 = 8180 and the REPLY starts at
  // 8181. The read ends at 8192, so 11 bytes of the line are left: the kludge name, its colon and
  // space, and "2:5". With 7000 letters the whole line fits.
  const Case cases[] = {
      {"CR ends", msgid + "\r" + reply + "\rHello\r", true, true},
      {"LF ends", msgid + "\n" + reply + "\nHello\n", true, true},
      {"CR LF ends", msgid + "\r\n" + reply + "\r\nHello\r\n", true, true},
      {"NUL ends the last", "Hello\r" + reply + std::string(1, '\0'), false, true},
      {"kludges after the text", "Hello\r\r--- tosser\r" + msgid + "\r" + reply + "\r", true,
       true},
      {"not at a line start", "Hello " + msgid + "\r", false, false},
      {"other kludges only", "\x01PID: x 1\r\x01TZUTC: 0100\rHello\r", false, false},
      {"lower case is another kludge", "\x01msgid: 2:5020/1042 1\r", false, false},
      {"far down, inside 8 KiB", std::string(7000, 'x') + "\r" + reply + "\r", false, true},
      {"beyond 8 KiB", std::string(8200, 'x') + "\r" + reply + "\r", false, false},
      // The read ends inside the line: what it holds is no kludge line.
      {"cut by the 8 KiB read", std::string(7990, 'x') + "\r" + reply + "\r", false, false},
      {"ends the file without a line end", "Hello\r" + reply, false, true},
      {"right after a NUL", "Hello" + std::string(1, '\0') + reply + "\r", false, true},
  };
  for (const Case& c : cases) {
    Bytes file = withText(c.text);
    // Cuts the file as the program's read of its start would, so readIds sees no byte past the
    // limit.
    if (file.size() > replylinker::kKludgeReadSize) file.resize(replylinker::kKludgeReadSize);
    // The second argument says whether the file ended within the read. If it did, a last line
    // without a line end is complete and counts; if the buffer is full, that line may have been
    // cut and must not count.
    const auto ids = readIds(file, file.size() < replylinker::kKludgeReadSize);
    EXPECT_EQ(!ids.msgid.empty(), c.hasMsgid) << c.label;
    // A REPLY has a flag of its own, apart from its key, while a missing MSGID shows as an empty
    // key.
    EXPECT_EQ(ids.hasReply, c.hasReply) << c.label;
    if (c.hasMsgid) {
      EXPECT_EQ(ids.msgid, idKey("2:5020/1042 1a2b3c4d")) << c.label;
    }
    if (c.hasReply) {
      // The line holds 00ff00ff and the expected key is made from ff00ff, so this also checks that
      // readIds returns keys in the form idKey gives them.
      EXPECT_EQ(ids.reply, idKey("2:5020/99 ff00ff")) << c.label;
    }
  }
  // Each kind has two lines, and the later one must not overwrite the first.
  const auto two = readIds(withText("\x01MSGID: a 1\r\x01MSGID: b 2\r\x01REPLY: c 3\r\x01REPLY: d 4\r"));
  EXPECT_EQ(two.msgid, idKey("a 1"));
  EXPECT_EQ(two.reply, idKey("c 3"));

  // A kludge right at offset 190 begins a line whatever the header's last
  // byte (nextReply's high byte) holds.
  for (const std::int16_t nextReply : {0, 0x0D00, 0x4141, 0x0101, -1}) {
    // The word is stored low byte first, so its high byte sits at offset 189. 0x0D00 puts a CR
    // there, 0x4141 a letter, 0x0101 a kludge mark and -1 the byte 0xFF. The first line must be
    // found by its offset, not by the byte before it.
    const auto first = readIds(makeMessage({.nextReply = nextReply, .text = msgid + "\r"}));
    EXPECT_EQ(first.msgid, idKey("2:5020/1042 1a2b3c4d")) << nextReply;
  }
}

// The cases fill this by position, so the order of the fields must stay as it is.
struct Msg {
  std::int16_t number;
  std::string msgid, reply;  // "" for none
  std::string from = "Bob Writer", to = "All", text = "";
  // The words as they stand in the file before the run; cases set them to see what is kept.
  std::int16_t replyTo = 0, nextReply = 0;
};

using testsupport::Links;

const std::string kDir = "/a/";

// Writes the MSGID and REPLY lines first, then a greeting common to all, then the message's own
// text. A kludge placed in text therefore comes after the regular ones, which the case of the two
// REPLY lines depends on.
Bytes messageOf(const Msg& m) {
  std::string text;
  if (!m.msgid.empty()) text += "\x01MSGID: " + m.msgid + "\r";
  if (!m.reply.empty()) text += "\x01REPLY: " + m.reply + "\r";
  text += "Hello there, all of you.\r\r";  // the text proper from offset 210 on
  text += m.text.empty() ? std::string("Some text of its own.\r") : m.text;
  Bytes bytes = makeMessage(
      {.from = m.from, .to = m.to, .replyTo = m.replyTo, .nextReply = m.nextReply, .text = text});
  // Padding with CR adds empty lines alone, so it brings in neither a kludge nor a quotation.
  if (bytes.size() < 300) bytes.resize(300, '\r');
  return bytes;
}

struct RunResult {
  std::map<int, Links> links;
  std::string output;
  int exitCode;
  replylinker::LinkCounts counts;
};

// Builds the area, runs the program in process and reads the link words back from the files, so a
// result counts when it was really written. Giving lastRead, even as 0, adds the file and the /i
// switch.
RunResult runOn(const std::vector<Msg>& area, std::optional<std::int16_t> lastRead = {}) {
  msgarea::MemoryHost host;
  host.addDirectory(kDir);
  for (const Msg& m : area) host.addFile(kDir, msgarea::messageFileName(m.number), messageOf(m));
  std::vector<const char*> arguments{"/a"};
  if (lastRead) {
    Bytes word(2);
    // The mark is a two-byte word, stored in the same form as the words of a message header.
    msgarea::storeWord(word.data(), *lastRead);
    host.addFile(kDir, "lastread", word);
    arguments.push_back("/i");
  }
  RunResult result;
  result.exitCode = replylinker::runReplyLinker(host, arguments);
  result.output = host.output();
  for (const Msg& m : area) {
    const Bytes& file = *host.file(kDir, msgarea::messageFileName(m.number));
    result.links[m.number] = {testsupport::replyToOf(file), testsupport::nextReplyOf(file)};
  }
  // Checked on each run, so a handle or a block of memory left behind fails whichever case caused
  // it.
  EXPECT_EQ(host.openHandles(), 0);
  EXPECT_EQ(host.liveAllocations(), 0);
  return result;
}

const std::string kA = "2:5020/1042 1a2b3c4d";
// The serial has leading zeros and the domain is in lower case, while the reply to it says FIDONET
// BEEF; the link depends on both being evened out.
const std::string kB = "2:5020/1042.1@fidonet 0000beef";
const std::string kC = "\"Some Net\" 12345678";

TEST(ReplyLinkerTest, LinksEachReplyToTheMessageItsReplyNames) {
  struct Case {
    std::string label;
    std::vector<Msg> area;
    // The pair is replyTo, then nextReply: {2, {0, 3}} is message 2 without a parent and with 3 as
    // its first reply.
    std::map<int, Links> expected;
    std::optional<std::int16_t> lastRead = std::nullopt;
  };
  // In the two cases at the 8 KiB limit the greeting takes 26 bytes, so the letters start at 216.
  // With 7941 of them the REPLY's closing CR lies at 8186, inside the read. With 7951 the id
  // starts at 8176 and 16 characters of it fit: exactly "2:5020/1042 1a2b", the MSGID of message
  // 2. Taking the cut line would link to the wrong message.
  const Case cases[] = {
      {"a reply, a point address with a domain, a quoted address",
       {{2, kA, ""}, {3, kB, kA}, {4, kC, "2:5020/1042.1@FIDONET BEEF"}, {5, "", "\"some  net\" 12345678"}},
       {{2, {0, 3}}, {3, {2, 4}}, {4, {3, 5}}, {5, {4, 0}}}},
      {"the lowest-numbered reply becomes the first",
       {{2, kA, ""}, {7, "x 7", kA}, {5, "x 5", kA}, {6, "x 6", kA}},
       {{2, {0, 5}}, {5, {2, 0}}, {6, {2, 0}}, {7, {2, 0}}}},
      {"a parent numbered above its reply",
       {{9, kA, ""}, {4, "x 4", kA}},
       {{9, {0, 4}}, {4, {9, 0}}}},
      {"duplicate MSGIDs: the lowest-numbered other one",
       {{6, kA, ""}, {3, kA, ""}, {8, "x 8", kA}, {3 + 1, kA, kA}},
       {{3, {0, 4}}, {4, {3, 0}}, {6, {0, 0}}, {8, {3, 0}}}},
      {"a REPLY to itself is no link",
       {{2, kA, kA, "Bob Writer", "All", "", 11, 0}},
       {{2, {11, 0}}}},
      {"a REPLY to a message outside the area keeps the word",
       {{2, kA, ""}, {3, "x 3", "2:9/9 99", "Bob Writer", "All", "", 77, 0}},
       {{2, {0, 0}}, {3, {77, 0}}}},
      {"a nextReply already set stays",
       {{2, kA, "", "Bob Writer", "All", "", 0, 40}, {3, "x 3", kA}},
       {{2, {0, 40}}, {3, {2, 0}}}},
      {"the REPLY wins over a quotation",
       {{2, kA, "", "Joe Sysop", "All", "Welcome to the new sample echo, friends\r"},
        {3, "x 3", "", "Ann Reader", "All", "Something else entirely here\r"},
        {4, "x 4", "x 3", "Cy Reader", "Joe Sysop", " JS> Welcome to the new\r"}},
       {{2, {0, 0}}, {3, {0, 4}}, {4, {3, 0}}}},
      {"no REPLY: the quote rule, and both rules share the first reply",
       {{2, kA, "", "Joe Sysop", "All", "Welcome to the new sample echo, friends\r"},
        {3, "x 3", "", "Ann Reader", "Joe Sysop", " JS> Welcome to the new\r"},
        {5, "x 5", kA}},
       {{2, {0, 3}}, {3, {2, 0}}, {5, {2, 0}}}},
      {"a kludge reply below the quote reply becomes the first",
       {{2, kA, "", "Joe Sysop", "All", "Welcome to the new sample echo, friends\r"},
        {5, "x 5", "", "Ann Reader", "Joe Sysop", " JS> Welcome to the new\r"},
        {3, "x 3", kA}},
       {{2, {0, 3}}, {3, {2, 0}}, {5, {2, 0}}}},
      {"the first REPLY wins",
       {{2, kA, ""}, {3, "x 3", ""}, {4, "x 4", kA, "Bob Writer", "All", "\x01REPLY: x 3\r"}},
       {{2, {0, 4}}, {3, {0, 0}}, {4, {2, 0}}}},
      {"a REPLY far past the first 1,024 bytes",
       {{2, kA, ""}, {3, "", "", "Bob Writer", "All", std::string(3000, 'y') + "\r\x01REPLY: " + kA + "\r"}},
       {{2, {0, 3}}, {3, {2, 0}}}},
      {"a REPLY line that ends just inside the 8 KiB read",
       {{2, "2:5020/1042 1a2b", ""},
        {3, "", "", "Bob Writer", "All", std::string(7941, 'y') + "\r\x01REPLY: 2:5020/1042 1a2b3c4d\r"},
        {4, "2:5020/1042 1a2b3c4d", ""}},
       {{2, {0, 0}}, {3, {4, 0}}, {4, {0, 3}}}},
      {"a REPLY line cut by the 8 KiB read is none, not a REPLY to its first part",
       {{2, "2:5020/1042 1a2b", ""},
        {3, "", "", "Bob Writer", "All", std::string(7951, 'y') + "\r\x01REPLY: 2:5020/1042 1a2b3c4d\r"},
        {4, "2:5020/1042 1a2b3c4d", ""}},
       {{2, {0, 0}}, {3, {0, 0}}, {4, {0, 0}}}},
      {"duplicate MSGIDs in another order: still the lowest-numbered other one",
       {{7, kA, ""}, {9, kA, ""}, {5, kA, kA}, {12, "x 12", kA}},
       {{5, {7, 12}}, {7, {0, 5}}, {9, {0, 0}}, {12, {5, 0}}}},
      {"a REPLY outside the area keeps replyTo though the message gets a reply",
       {{3, "x 3", "2:9/9 99", "Bob Writer", "All", "", 77, 0}, {4, "x 4", "x 3"}},
       {{3, {77, 4}}, {4, {3, 0}}}},
      {"a MSGID at offset 190 after a header byte that ends no line",
       {{2, kA, "", "Bob Writer", "All", "", 0, 0x4142}, {3, "x 3", kA}},
       {{2, {0, 0x4142}}, {3, {2, 0}}}},
      {"a message numbered 0 is never a parent",
       {{0, kA, ""}, {3, "x 3", kA}},
       {{0, {0, 0}}, {3, {0, 0}}}},
      {"a reply numbered 0 gets its replyTo, and the next reply stands in nextReply",
       {{2, kA, "", "Joe Sysop", "All", "Welcome to the new sample echo, friends\r"},
        {0, "x 0", kA},
        {3, "x 3", "", "Ann Reader", "Joe Sysop", " JS> Welcome to the new\r"}},
       {{0, {2, 0}}, {2, {0, 3}}, {3, {2, 0}}}},
      {"/i: replies only above the mark",
       {{2, kA, ""}, {3, "x 3", kA}, {4, "x 4", kA}},
       {{2, {0, 4}}, {3, {0, 0}}, {4, {2, 0}}},
       3},
  };
  // For duplicates, message 4 with MSGID and REPLY both kA skips itself and takes 3, the lowest
  // other number; with 5, 7 and 9 sharing kA, 5 takes 7. In the case of the message numbered 0, a
  // 0 in nextReply means no reply, so 2 cannot point at it and names 3 instead.
  for (const Case& c : cases) {
    const RunResult result = runOn(c.area, c.lastRead);
    EXPECT_EQ(result.exitCode, 0) << c.label;
    EXPECT_EQ(result.output, "") << c.label;
    // The map covers each message of the area, so a word changed in a message that should have
    // been left alone fails the case as well.
    EXPECT_EQ(result.links, c.expected) << c.label;
  }
}

// The fixtures every base format runs too (see the base suite). Their
// message n is file n + 1: 1.msg is the tosser's, and never read.
msgarea::MemoryHost& areaOf(msgarea::MemoryHost& host, const testsupport::RuleFixture& fixture) {
  // The area is built in the host passed in, which is also what comes back, so a caller may ignore
  // the result.
  host.addDirectory(kDir);
  for (std::size_t i = 0; i < fixture.messages.size(); ++i)
    host.addFile(kDir, msgarea::messageFileName(static_cast<std::int16_t>(i + 2)),
                 testsupport::messageFileOf(fixture.messages[i]));
  return host;
}

TEST(ReplyLinkerTest, SubjectRuleFixtures) {
  for (const testsupport::RuleFixture& fixture : testsupport::ruleFixtures()) {
    msgarea::MemoryHost host;
    areaOf(host, fixture);
    EXPECT_EQ(replylinker::runReplyLinker(host, std::vector<const char*>{"/a"}), 0)
        << fixture.label;
    EXPECT_EQ(host.output(), "") << fixture.label;
    // Holds linked messages alone, from message to parent, in the fixture's own numbering. File
    // 4.msg with a replyTo of 3 is message 3 answering message 2, so one is taken off on both
    // sides.
    std::map<std::uint32_t, std::uint32_t> linked;
    for (std::size_t i = 0; i < fixture.messages.size(); ++i) {
      const Bytes& file = *host.file(kDir, msgarea::messageFileName(static_cast<std::int16_t>(i + 2)));
      if (testsupport::replyToOf(file) != 0)
        linked[static_cast<std::uint32_t>(i + 1)] =
            static_cast<std::uint32_t>(testsupport::replyToOf(file) - 1);
    }
    EXPECT_EQ(linked, fixture.parents) << fixture.label;
    EXPECT_EQ(host.liveAllocations(), 0);
  }
}

// Explaining is read-only: the files are compared after each case, including those where a parent
// is found and a normal run would write links.
TEST(ReplyLinkerTest, ExplainSaysWhichRuleAndChangesNothing) {
  const auto& fixtures = testsupport::ruleFixtures();
  const struct {
    // An index into ruleFixtures(), so the cases depend on the order of that list. The numbers in
    // the arguments and in the output are file numbers, one above the fixture's.
    std::size_t fixture;
    std::vector<const char*> arguments;
    // Pieces that must occur somewhere in the output. The rest of it is not compared, so these
    // cases leave the wording around them free.
    std::vector<std::string> says;
    int exitCode;
  } cases[] = {
      {3, {"--explain", "4", "/a"},
       {"Message 4: parent 2 by the subject rule.\n", "  Subject key: \"plans\"\n",
        "  Candidates by the addressee, nearest first:\n",
        "    3 by Ann: holds 0 of 1 quoted lines\n",
        "    2 by Ann: holds 1 of 1 quoted lines  <- parent\n",
        "decided by \"we meet on monday at the station.\"\n",
        "Of 3 messages, a run links 0 by REPLY and 1 by the subject rule.\n"},
       0},
      {11, {"--explain", "4", "/a"},
       {"Message 4: parent 3 by its REPLY kludge.\n  REPLY: 2:250/1 2\n"
        "  matches the MSGID of message 3: 2:250/1 2\n"},
       0},
      {12, {"--explain", "3", "/a"}, {"its REPLY names no other message here", "REPLY: 2:9/9 99"}, 0},
      {4, {"--explain", "4", "/a"}, {"Candidates (none by the addressee), nearest first:"}, 0},
      {8, {"--explain", "4", "/a"}, {"no parent by the subject rule: its subject key is empty."}, 0},
      {2, {"--explain", "4", "/a"}, {"no earlier message has its subject", "\"dinner instead\""}, 0},
      {0, {"--explain", "9", "/a"}, {errorLine("No such message")}, 2},
      {0, {"--explain", "x7", "/a"}, {errorLine("Invalid second arguement")}, 2},
      {0, {"--explain", "3"}, {errorLine("Need path arguement")}, 3},
  };
  for (const auto& c : cases) {
    msgarea::MemoryHost host;
    areaOf(host, fixtures[c.fixture]);
    const auto before = host.files(kDir);
    // Naming the case by arguments[1] needs at least two arguments, which each case has, even the
    // one without a path.
    EXPECT_EQ(replylinker::runReplyLinker(host, c.arguments), c.exitCode) << c.arguments[1];
    for (const std::string& part : c.says)
      EXPECT_NE(host.output().find(part), std::string::npos) << part << " not in:\n" << host.output();
    EXPECT_EQ(host.files(kDir), before);
    EXPECT_EQ(host.openHandles(), 0);
  }
}

TEST(ReplyLinkerTest, CountsTheLinksOfEachRule) {
  // ordered and ids hold pointers into this vector, so it has its full size from the start and
  // must not grow later.
  std::vector<linker::MessageSummary> summaries(4);
  std::vector<linker::MessageSummary*> ordered;
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    summaries[i].number = static_cast<std::int16_t>(i + 2);
    ordered.push_back(&summaries[i]);
  }
  replylinker::IdsOf ids;
  // The fields are the MSGID key, the REPLY key and whether there was a REPLY. The fourth summary
  // gets no entry at all, which linkReplies has to cope with.
  ids[&summaries[0]] = {idKey(kA), "", false};
  ids[&summaries[1]] = {"", idKey(kA), true};
  ids[&summaries[2]] = {"", idKey("2:9/9 1"), true};  // its parent is not here
  const auto counts = replylinker::linkReplies(ordered, ids, {}, 0);
  // A REPLY counts when it leads to a link. Message 3 finds its parent in message 2; message 4
  // names an id nobody here has and adds nothing to either count.
  EXPECT_EQ(counts.byKludge, 1);
  EXPECT_EQ(counts.bySubject, 0);
  EXPECT_EQ(summaries[1].replyTo, 2);
  EXPECT_EQ(summaries[0].nextReply, 3);
}

// Unlike quote-linker, a file that cannot be read is passed over and the
// run goes on; the error lines and exit codes are quote-linker's.
TEST(ReplyLinkerTest, BrokenFilesArePassedOverAndTheRunGoesOn) {
  msgarea::MemoryHost memory;
  memory.addDirectory(kDir);
  memory.addFile(kDir, "2.msg", messageOf({2, kA, ""}));
  // One file is too short to be a message. It must cost one error line and not the links of the
  // others.
  memory.addFile(kDir, "3.msg", Bytes(209, 'x'));
  memory.addFile(kDir, "4.msg", messageOf({4, "x 4", kA}), /*writable=*/false);
  memory.addFile(kDir, "5.msg", messageOf({5, "x 5", kA}));
  msgarea::FaultHost host(memory);
  // The count relies on the files being opened in the order of their numbers, one open for each:
  // 2.msg, 3.msg, then 4.msg.
  host.failCall(msgarea::Op::open, 3);  // 4.msg cannot even be read
  // Files that could not be read do not change the exit code; both show up in the output alone.
  EXPECT_EQ(replylinker::runReplyLinker(host, std::vector<const char*>{"/a"}), 0);
  EXPECT_EQ(memory.output(), errorLine("Message too small.") + errorLine("File Open"));
  // 4.msg also answers message 2 and has the lower number, but it was not read, so the first reply
  // is 5.
  EXPECT_EQ(testsupport::nextReplyOf(*memory.file(kDir, "2.msg")), 5);
  EXPECT_EQ(testsupport::replyToOf(*memory.file(kDir, "5.msg")), 2);

  struct Case {
    std::vector<const char*> arguments;
    std::string output;
    int exitCode;
  };
  // Bad arguments and an area without messages end the run with 2 or 3. A missing lastread file is
  // reported too, but the exit code stays 0.
  const Case cases[] = {
      {{}, errorLine("Need path arguement"), 3},
      {{"/a", "-i"}, errorLine("Invalid second arguement"), 2},
      {{"/nowhere"}, errorLine("No message in that path"), 2},
      {{"/a", "/i"}, errorLine("File Open"), 0},  // no lastread
  };
  for (const Case& c : cases) {
    msgarea::MemoryHost fresh;
    fresh.addDirectory(kDir);
    // A single message without a REPLY leaves nothing to link, so the output is the error line of
    // the case and no more.
    fresh.addFile(kDir, "2.msg", messageOf({2, kA, ""}));
    EXPECT_EQ(replylinker::runReplyLinker(fresh, c.arguments), c.exitCode) << c.output;
    EXPECT_EQ(fresh.output(), c.output);
  }
}

}  // namespace

namespace {

// reply-linker opens a message to write only when one of its words
// changes, and ends with 9 when a write could not be made; quote-linker
// keeps its fixed lines and codes.
TEST(ReplyLinkerWriteTest, OnlyChangedFilesAreOpenedToWriteAndAFailedWriteIsExitCode9) {
  // Both files are read-only, so an attempt to open one for writing shows up as an error line.
  // With linked set, they already hold the words a run would give them: 3 as the first reply of 2,
  // and 2 as the parent of 3.
  const auto put = [](msgarea::MemoryHost& host, bool linked) {
    host.addDirectory("/a/");
    host.addFile("/a/", "2.msg",
                 messageOf({.number = 2, .msgid = "2:250/1 2",
                            .nextReply = static_cast<std::int16_t>(linked ? 3 : 0)}),
                 false);
    host.addFile("/a/", "3.msg",
                 messageOf({.number = 3, .reply = "2:250/1 2",
                            .replyTo = static_cast<std::int16_t>(linked ? 2 : 0)}),
                 false);
  };
  struct Case {
    std::string label;
    // Picks the program to run on the same area, which sets the two side by side.
    bool linked, quoteLinker;
    int exitCode;
    std::string output;
  };
  const std::string refused = errorLine("File Open");
  // Linking changes a word in each file, nextReply in 2.msg and replyTo in 3.msg, so two refusals
  // are expected. When the words are right already, reply-linker prints nothing, while
  // quote-linker still tries both files and ends with 0.
  const Case cases[] = {
      {"read-only and already right: nothing opened to write", true, false, 0, ""},
      {"read-only and to be linked: both refused", false, false, 9, refused + refused},
      {"quote-linker opens every linked file, as it always has", true, true, 0,
       refused + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost host;
    put(host, c.linked);
    const auto before = host.files("/a/");
    const std::vector<const char*> area{"/a"};
    const int exitCode = c.quoteLinker ? linker::runQuoteLinker(host, area)
                                       : replylinker::runReplyLinker(host, area);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(host.output(), c.output);
    // Holds for all three cases: either nothing had to change, or the host refused the write.
    EXPECT_EQ(host.files("/a/"), before);
  }
}

}  // namespace
