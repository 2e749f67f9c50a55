// What every message-base format must do the same, run over each format of
// the list and the tests' own: the parents reply-linker finds, and the
// lines and exit codes of the programs on a base that cannot be linked.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "clearer.h"
#include "jam_format.h"
#include "jam_writer.h"
#include "memory_format.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"
#include "squish_format.h"
#include "rule_fixtures.h"
#include "squish_writer.h"
#include "threads.h"

namespace {

using testsupport::errorLine;

const std::string kDir = "/b/";

// A message as every format can hold it; numbered 1, 2, ... in order.
struct Plain {
  // The defaults hold no quotation and no ids, so a message left as it is gives neither rule
  // anything to link by.
  std::string from = "Joe User", to = "All", subject = "Test", charset = "";
  // Without a value the message has no such kludge at all, which is not the same as an empty one.
  std::optional<std::string> msgid, reply;
  std::string text = "Some text of its own.\r";
  // When it was written: as text, and as JAM counts it (seconds since 1970).
  std::string date = "25 Dec 26  12:00:00";
  // The same moment as `date`: 1798200000 is 20812 days and 12 hours after the start of 1970, noon
  // on 25 December 2026. A test that sets one must set the other, or the formats hold different
  // dates.
  std::uint32_t written = 1798200000;
};

// Names, subject and text stay at their defaults, so only the REPLY rule can link messages made
// here.
Plain ids(std::optional<std::string> msgid, std::optional<std::string> reply) {
  return {.msgid = std::move(msgid), .reply = std::move(reply)};
}
// The counterpart of ids(): no MSGID and no REPLY, so a link can come only from the names and the
// quoted text.
Plain written(const std::string& from, const std::string& to, const std::string& text) {
  return {.from = from, .to = to, .text = text};
}

// A format as the suite writes and reads it: the base /b/echo.
struct Format {
  // Also the suffix of the test names, so it must be unique and made of letters, digits or
  // underscores.
  std::string name;
  std::string headerFile;  // the file that names the base and carries its lock
  // Writes the messages as a new base; a message's place in the vector, counted from 1, is its
  // number. The three functions below need a base written by this one.
  std::function<void(msgarea::MemoryHost&, const std::vector<Plain>&)> put;
  // The parent of each message by number, as its link words name it.
  std::function<std::map<std::uint32_t, std::uint32_t>(msgarea::MemoryHost&)> parents;
  // Makes message `n` one that cannot be read: a damaged message.
  std::function<void(msgarea::MemoryHost&, std::uint32_t n)> damage;
  // Makes the index record of message `n` name the header of message `of`
  // too (what the base calls it: `indexed`); null for a base without an
  // index.
  std::function<void(msgarea::MemoryHost&, std::uint32_t n, std::uint32_t of)> share = nullptr;
  std::string indexed = "";
  // The line of the base's own links for message 2 whose one reply, 3, is
  // damaged.
  std::string damagedReply = "";
};

// googletest finds this by the argument's namespace and prints the name when a test fails, instead
// of the bytes of the struct.
void PrintTo(const Format& format, std::ostream* out) { *out << format.name; }

constexpr std::uint32_t kSkew = 100;  // Squish UMSGIDs after 100 killed messages

const Format kFormats[] = {
    {"JAM", "echo.jhr",
     [](msgarea::MemoryHost& host, const std::vector<Plain>& plain) {
       testsupport::JamBase base{1, 7, {}};
       for (const Plain& p : plain) {
         testsupport::JamMessage m{.from = p.from, .to = p.to, .subject = p.subject,
                                   .msgid = p.msgid, .replyId = p.reply, .text = p.text,
                                   .dateWritten = p.written};
         // A CHRS line goes in only when a charset is given, so that other messages have none,
         // rather than an empty one.
         if (!p.charset.empty()) m.extra.emplace_back(2000, "CHRS: " + p.charset);
         base.messages.push_back(m);
       }
       testsupport::putJam(host, kDir, "echo", testsupport::makeJam(base));
     },
     [](msgarea::MemoryHost& host) {
       std::map<std::uint32_t, std::uint32_t> parents;
       for (const auto& [number, links] : testsupport::jamLinks(
                {*host.file(kDir, "echo.jhr"), *host.file(kDir, "echo.jdt"),
                 *host.file(kDir, "echo.jdx")}))
         parents[number] = links.replyTo;
       return parents;
     },
     [](msgarea::MemoryHost& host, std::uint32_t n) {
       // The index record, counted from 0, leads to the header, and the header's first byte is
       // overwritten. The index itself stays as it was, so the message is still listed but its
       // header no longer begins as it should.
       const std::vector<std::uint8_t>& jdx = *host.file(kDir, "echo.jdx");
       (*host.file(kDir, "echo.jhr"))[jam::indexRecord(jdx, n - 1).headerOffset] = 'X';
     },
     [](msgarea::MemoryHost& host, std::uint32_t n, std::uint32_t of) {
       std::vector<std::uint8_t>& jdx = *host.file(kDir, "echo.jdx");
       // An index record is 8 bytes with the header offset in the last 4. For n = 3 and of = 2,
       // bytes 12 to 15 are copied over bytes 20 to 23; the first half of record 3 stays its own.
       std::copy_n(jdx.begin() + 8 * (of - 1) + 4, 4, jdx.begin() + 8 * (n - 1) + 4);
     },
     "header", "broken link: 2 has first reply 3, which is damaged\n"},
    {"Squish", "echo.sqd",
     [](msgarea::MemoryHost& host, const std::vector<Plain>& plain) {
       testsupport::SquishBase base;
       // Keeps UMSGIDs apart from message numbers: message 3 has UMSGID 103. A program that wrote
       // a number where a UMSGID belongs would give wrong parents here.
       base.umsgidSkew = kSkew;
       for (const Plain& p : plain) {
         testsupport::SquishMessage m;
         m.from = p.from;
         m.to = p.to;
         m.subject = p.subject;
         if (!p.charset.empty()) m.control.push_back("CHRS: " + p.charset);
         m.msgid = p.msgid;
         m.replyId = p.reply;
         m.body = p.text;
         m.date = p.date;
         base.messages.push_back(m);
       }
       testsupport::putSquish(host, kDir, "echo", testsupport::makeSquish(base));
     },
     [](msgarea::MemoryHost& host) {
       std::map<std::uint32_t, std::uint32_t> parents;
       // Links are stored as UMSGIDs and turned back into numbers: 102 becomes 2. A 0 means no
       // parent and must stay 0, as taking 100 from it would wrap round to a huge unsigned number.
       for (const auto& [number, links] : testsupport::squishLinks(
                {*host.file(kDir, "echo.sqd"), *host.file(kDir, "echo.sqi")}))
         parents[number] = links.replyTo == 0 ? 0 : links.replyTo - kSkew;
       return parents;
     },
     [](msgarea::MemoryHost& host, std::uint32_t n) {
       // As for JAM, the index still lists the message, but the first byte of the frame it points
       // to is overwritten.
       const std::vector<std::uint8_t>& sqi = *host.file(kDir, "echo.sqi");
       (*host.file(kDir, "echo.sqd"))[squish::indexRecord(sqi, n - 1).offset] = 'X';
     },
     [](msgarea::MemoryHost& host, std::uint32_t n, std::uint32_t of) {
       std::vector<std::uint8_t>& sqi = *host.file(kDir, "echo.sqi");
       // Here a record is 12 bytes and the frame offset comes first. For n = 3 and of = 2, bytes
       // 12 to 15 are copied over bytes 24 to 27, and the other 8 bytes of record 3 stay.
       std::copy_n(sqi.begin() + 12 * (of - 1), 4, sqi.begin() + 12 * (n - 1));
     },
     "frame", "broken link: 2 lists the reply of UMSGID 103, which is damaged\n"},
    {"Memory", "echo.mbx",
     [](msgarea::MemoryHost& host, const std::vector<Plain>& plain) {
       // The file is empty: it only names the base and carries its lock. The messages go into
       // memoryBases().
       host.addFile(kDir, "echo.mbx", {});
       std::vector<testsupport::MemoryMessage>& base = testsupport::memoryBases()["/b/echo"];
       // The map outlives the host, so the messages of an earlier case, with their parents and
       // damage, must go first.
       base.clear();
       for (const Plain& p : plain)
         base.push_back({.number = static_cast<std::uint32_t>(base.size() + 1), .from = p.from,
                         .to = p.to, .subject = p.subject, .date = p.date, .msgid = p.msgid,
                         .reply = p.reply, .text = p.text,
                         .charsetKludge = p.charset.empty() ? "" : "CHRS: " + p.charset});
     },
     [](msgarea::MemoryHost&) {
       // The host is not asked, since the parents are in the shared map. A comparison of the
       // host's files alone would therefore miss a change to this format.
       std::map<std::uint32_t, std::uint32_t> parents;
       for (const testsupport::MemoryMessage& m : testsupport::memoryBases().at("/b/echo"))
         parents[m.number] = m.parent;
       return parents;
     },
     [](msgarea::MemoryHost&, std::uint32_t n) {
       // Works by position, which put() keeps equal to the number less one. This entry leaves
       // `share`, `indexed` and `damagedReply` at their defaults: it has no index, and a damaged
       // reply adds no line to its view.
       testsupport::memoryBases().at("/b/echo").at(n - 1).damaged = true;
     }},
};

class BaseSuiteTest : public testing::TestWithParam<Format> {
 protected:
  // googletest makes a new fixture object for each test, so this member lives from before the test
  // body until after it.
  testsupport::MemoryFormatListed listed_;
};

// The serial is written here with leading zeros. The first case below answers it as "2:250/2 a"
// and must still find it, so the two spellings have to count as one id.
const std::string kA = "2:250/2 0000000a";
const std::string kWelcome = "Hello all, and hi!\r\rWelcome to the new sample echo, friends\r";
const std::string kQuote = "Hello there Joe,\r\r JS> Welcome to the new\r";

TEST_P(BaseSuiteTest, ParentsByTheRules) {
  struct Case {
    std::string label;
    std::vector<Plain> messages;
    // Names each message, with 0 for no parent, so that an unwanted link fails the comparison as
    // surely as a lost one.
    std::map<std::uint32_t, std::uint32_t> parents;
  };
  // With duplicates a message is never its own parent. In the second case messages 2, 3 and 4
  // carry the id that 3 and 5 answer: 3 passes over itself and takes 2, and 5 takes 2 as well. In
  // the base of one message the only carrier is the message itself, so its parent stays 0.
  const Case cases[] = {
      {"replies after and before their parent",
       {ids("x 1", "2:250/2 a"), ids(kA, std::nullopt), ids("x 3", kA), ids("x 4", kA)},
       {{1, 2}, {2, 0}, {3, 2}, {4, 2}}},
      {"duplicate MSGIDs: the lowest-numbered other carrier",
       {ids("x 1", std::nullopt), ids(kA, std::nullopt), ids(kA, kA), ids(kA, std::nullopt),
        ids("x 5", kA)},
       {{1, 0}, {2, 0}, {3, 2}, {4, 0}, {5, 2}}},
      {"a REPLY to a message outside the base links nothing",
       {ids(kA, std::nullopt), ids("x 2", "2:9/9 99")}, {{1, 0}, {2, 0}}},
      {"subject-rule replies among REPLY ones",
       {written("Joe Sysop", "All", "Hello all, and hi!\r\rWelcome to the new sample echo, friends\r"),
        written("Ann Reader", "Joe Sysop", "Hello there Joe,\r\r JS> Welcome to the new\r"),
        ids("x 3", std::nullopt)},
       {{1, 0}, {2, 1}, {3, 0}}},
      {"a base of one message", {ids(kA, kA)}, {{1, 0}}},
      {"a MSGID of three, the lowest with a REPLY to it: the second-lowest",
       {ids(kA, kA), ids(kA, std::nullopt), ids(kA, std::nullopt)}, {{1, 2}, {2, 0}, {3, 0}}},
      // Its image holds 35 bytes of it and a NUL, so its initials are its
      // own, not the receiver's after it.
      {"a 36-byte one-word name answered by a quotation",
       {written(std::string(36, 'L'), "Joe Sysop", kWelcome),
        written("Joe Sysop", std::string(36, 'L'), "Hello there Lee,\r\r LL> Welcome to the new\r")},
       {{1, 0}, {2, 1}}},
  };
  const Format& format = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost memory;
    format.put(memory, c.messages);
    // Exit code 0 and no output are expected even where nothing can be linked, as with a REPLY to
    // a message outside the base.
    EXPECT_EQ(replylinker::runReplyLinker(memory, std::vector<const char*>{"/b/echo"}), 0);
    EXPECT_EQ(memory.output(), "");
    EXPECT_EQ(format.parents(memory), c.parents);
    EXPECT_EQ(memory.openHandles(), 0);

    // The links written are whole: the base's own view of them agrees.
    EXPECT_EQ(threads::runMessageThreads(memory, std::vector<const char*>{"/b/echo"}), 0);
    EXPECT_EQ(memory.output().find("broken link"), std::string::npos) << memory.output();
  }
}

// The fixtures give no dates, so `date` and `written` keep their defaults. The order is kept,
// because put() numbers the messages by it and the fixtures name parents by number.
std::vector<Plain> plainOf(const testsupport::RuleFixture& fixture) {
  std::vector<Plain> plain;
  for (const testsupport::FixtureMessage& m : fixture.messages)
    plain.push_back({.from = m.from, .to = m.to, .subject = m.subject, .charset = m.charset,
                     .msgid = m.msgid, .reply = m.reply, .text = m.text});
  return plain;
}

// The fixtures every *.MSG area runs too: the same parents in every format.
TEST_P(BaseSuiteTest, SubjectRuleFixtures) {
  const Format& format = GetParam();
  for (const testsupport::RuleFixture& fixture : testsupport::ruleFixtures()) {
    SCOPED_TRACE(fixture.label);
    msgarea::MemoryHost memory;
    format.put(memory, plainOf(fixture));
    EXPECT_EQ(replylinker::runReplyLinker(memory, std::vector<const char*>{"/b/echo"}), 0);
    EXPECT_EQ(memory.output(), "");
    // A fixture lists only the messages that have a parent, so the zeros are dropped before
    // comparing. A link the fixture does not list still makes the maps differ.
    std::map<std::uint32_t, std::uint32_t> linked;
    for (const auto& [number, parent] : format.parents(memory))
      if (parent != 0) linked[number] = parent;
    EXPECT_EQ(linked, fixture.parents);
  }
}

TEST_P(BaseSuiteTest, ExplainReadsWithoutTheLockAndChangesNothing) {
  const Format& format = GetParam();
  const auto& fixtures = testsupport::ruleFixtures();
  // `fixture` is a position in ruleFixtures(), so a fixture inserted before these or moved would
  // pair the cases with other messages. `says` holds parts of the output, not the whole of it.
  const struct {
    std::size_t fixture;
    const char* number;
    std::vector<std::string> says;
    int exitCode;
  } cases[] = {
      {3, "3", {"Message 3: parent 1 by the subject rule.", "decided by \"we meet on monday"}, 0},
      {11, "3", {"Message 3: parent 2 by its REPLY kludge.", "MSGID of message 2: 2:250/1 2"}, 0},
      {12, "2", {"Message 2: no parent: its REPLY names no other message here", "2:9/9 99"}, 0},
      {5, "2", {"addressed to All"}, 0},
      {0, "4", {"Of 4 messages, a run links 0 by REPLY and 3 by the subject rule."}, 0},
      {0, "9", {errorLine("No such message")}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fixtures[c.fixture].label);
    msgarea::MemoryHost memory;
    format.put(memory, plainOf(fixtures[c.fixture]));
    // A linking run on a base locked like this ends with 6 and "File Open", as ErrorsAndExitCodes
    // shows, so the codes expected here prove that --explain does not need the lock.
    memory.holdLock(kDir, format.headerFile, 0, 1);  // another program's: not waited for
    const auto before = memory.files(kDir);
    // Compared besides the files, because the memory format keeps its links outside them.
    const auto parents = format.parents(memory);
    EXPECT_EQ(replylinker::runReplyLinker(
                  memory, std::vector<const char*>{"--explain", c.number, "/b/echo"}),
              c.exitCode);
    for (const std::string& part : c.says)
      EXPECT_NE(memory.output().find(part), std::string::npos) << memory.output();
    EXPECT_EQ(memory.files(kDir), before);
    EXPECT_EQ(format.parents(memory), parents);
    EXPECT_EQ(memory.openHandles(), 0);
  }
}

TEST_P(BaseSuiteTest, ErrorsAndExitCodes) {
  const Format& format = GetParam();
  // Message 2 answers message 1 but is not linked yet, so a run that went ahead in spite of the
  // error would change its parent from 0 to 1 and be noticed.
  const std::vector<Plain> linked{ids(kA, std::nullopt), ids("x 2", kA)};
  struct Case {
    std::string label;
    std::function<int(msgarea::Host&, const std::vector<const char*>&)> program;
    std::vector<const char*> arguments;
    std::vector<Plain> messages;
    // When set, the first byte of the header file is locked by another holder before the program
    // runs.
    bool locked;
    std::string output;
    int exitCode;
  };
  const auto replyLinker = [](msgarea::Host& host, const std::vector<const char*>& arguments) {
    return replylinker::runReplyLinker(host, arguments);
  };
  const auto linkClearer = [](msgarea::Host& host, const std::vector<const char*>& arguments) {
    return clearer::runLinkClearer(host, arguments);
  };
  // Code 2 stands for arguments that cannot be used or a path without messages, 6 for a base that
  // is locked. An empty base and a missing one give the same line. For "/b/other" the directory
  // exists and holds the echo base, which must be left alone.
  const Case cases[] = {
      {"/i: a base has no incremental mode", replyLinker, {"/b/echo", "/i"}, linked, false,
       errorLine("Invalid second arguement"), 2},
      {"reply-linker: another program holds the lock", replyLinker, {"/b/echo"}, linked, true,
       errorLine("File Open"), 6},
      {"link-clearer: another program holds the lock", linkClearer, {"/b/echo"}, linked, true,
       errorLine("File Open"), 6},
      {"an empty base", replyLinker, {"/b/echo"}, {}, false,
       errorLine("No message in that path"), 2},
      {"no base and no area", replyLinker, {"/b/other"}, linked, false,
       errorLine("No message in that path"), 2},
      {"link-clearer: no base and no area", linkClearer, {"/b/other"}, linked, false,
       errorLine("No message in that path"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost memory;
    format.put(memory, c.messages);
    if (c.locked) memory.holdLock(kDir, format.headerFile, 0, 1);
    // Taken after put() and before the program: each of these errors must leave the files and the
    // links as they were.
    const auto before = memory.files(kDir);
    const auto parents = format.parents(memory);
    EXPECT_EQ(c.program(memory, c.arguments), c.exitCode);
    EXPECT_EQ(memory.output(), c.output);
    EXPECT_EQ(memory.files(kDir), before);
    EXPECT_EQ(format.parents(memory), parents);
    EXPECT_EQ(memory.openHandles(), 0);
  }

  // Named by its header file, the extension in another case.
  msgarea::MemoryHost memory;
  format.put(memory, linked);
  // Must outlive the run below, which is given a pointer into this string.
  std::string named = kDir + format.headerFile;
  // Turns the last three characters into capitals, so "/b/echo.jhr" becomes "/b/echo.JHR". The sum
  // works only for lower-case letters, which the extensions in kFormats are.
  for (std::size_t i = named.size() - 3; i < named.size(); ++i)
    named[i] = static_cast<char>(named[i] - 'a' + 'A');
  EXPECT_EQ(replylinker::runReplyLinker(memory, std::vector<const char*>{named.c_str()}), 0);
  EXPECT_EQ(memory.output(), "");
  EXPECT_EQ(format.parents(memory), (std::map<std::uint32_t, std::uint32_t>{{1, 0}, {2, 1}}));
}

// A damaged message is set apart with a line, and the view of the threads
// says that a reply to it answers a damaged message, not one outside the
// base.
TEST_P(BaseSuiteTest, AReplyToADamagedMessage) {
  const Format& format = GetParam();
  msgarea::MemoryHost memory;
  // A chain: 2 answers 1, and 3 answers 2. Damaging either end leaves two messages with one link
  // between them.
  format.put(memory, {ids(kA, std::nullopt), ids("x 2", kA), ids("x 3", "x 2")});
  const std::vector<const char*> echo{"/b/echo"};
  EXPECT_EQ(replylinker::runReplyLinker(memory, echo), 0);
  // The damage comes after linking, since message 2 must already hold the link to 1 that the view
  // then reports as broken.
  format.damage(memory, 1);
  memory.clearOutput();
  EXPECT_EQ(threads::runMessageThreads(memory, echo), 0);
  EXPECT_EQ(memory.output(), errorLine("Damaged message") +
                                 "2  Joe User -> All: Test\n"
                                 "`-- 3  Joe User -> All: Test\n"
                                 "2 messages, 1 thread, 1 link\n"
                                 "broken link: 2 answers 1, which is damaged\n");
  // The diagnostics are kept apart from the output and must tell which message was damaged; only
  // its number is checked.
  EXPECT_NE(memory.diagnostics().find("message 1: "), std::string::npos) << memory.diagnostics();

  // A reply the base's own links name, damaged.
  msgarea::MemoryHost again;
  // Writing the base again starts from whole messages, for the memory format too, whose damage
  // mark from above would otherwise remain.
  format.put(again, {ids(kA, std::nullopt), ids("x 2", kA), ids("x 3", "x 2")});
  EXPECT_EQ(replylinker::runReplyLinker(again, echo), 0);
  // Now the link from parent to reply is the broken one. JAM names the reply by number, 3, and
  // Squish by UMSGID, 103, while the memory format adds no line, hence the text taken from the
  // format.
  format.damage(again, 3);
  again.clearOutput();
  EXPECT_EQ(threads::runMessageThreads(again, echo), 0);
  EXPECT_EQ(again.output(), errorLine("Damaged message") +
                                 "1  Joe User -> All: Test\n"
                                 "`-- 2  Joe User -> All: Test\n"
                                 "2 messages, 1 thread, 1 link\n" +
                                 format.damagedReply);
}

// Two index records that name one header: the second in index order is
// damaged and set apart, so that the one message keeps one set of links
// and a second run finds nothing to write.
TEST_P(BaseSuiteTest, TwoIndexRecordsOfOneMessage) {
  const Format& format = GetParam();
  if (!format.share) GTEST_SKIP() << "a base without an index";
  msgarea::MemoryHost memory;
  format.put(memory, {ids(kA, std::nullopt), ids("x 2", kA), ids("x 3", kA)});
  // Record 3 now leads to the header of message 2, and no index record leads to the header message
  // 3 had.
  format.share(memory, 3, 2);
  const std::vector<const char*> echo{"/b/echo"};
  // One damaged message does not fail the run: the others are linked and the exit code is still 0.
  EXPECT_EQ(replylinker::runReplyLinker(memory, echo), 0);
  EXPECT_EQ(memory.output(), errorLine("Damaged message"));
  EXPECT_EQ(memory.diagnostics(), "/b/" + format.headerFile + ": message 3: its index record names the " +
                                      format.indexed + " of message 2\n");
  // Message 3 shows parent 1 although it was set apart, because its index record leads to the
  // header of message 2, whose parent is 1.
  EXPECT_EQ(format.parents(memory), (std::map<std::uint32_t, std::uint32_t>{{1, 0}, {2, 1}, {3, 1}}));
  // Taken after the first run, to show that the second leaves the files byte for byte the same
  // while it still reports the damaged message.
  const auto linked = memory.files(kDir);
  memory.clearOutput();
  EXPECT_EQ(replylinker::runReplyLinker(memory, echo), 0);
  EXPECT_EQ(memory.output(), errorLine("Damaged message"));
  EXPECT_EQ(memory.files(kDir), linked);

  memory.clearOutput();
  EXPECT_EQ(threads::runMessageThreads(memory, echo), 0);
  EXPECT_EQ(memory.output(), errorLine("Damaged message") +
                                 "1  Joe User -> All: Test\n"
                                 "`-- 2  Joe User -> All: Test\n"
                                 "2 messages, 1 thread, 1 link\n");
}

// What a view of the texts reads: each message's date, its text as
// stored, whole or up to a length, in any order, and the head of the text
// with the messages unless the reader asks for none.
TEST_P(BaseSuiteTest, DatesAndTextsAsStored) {
  std::string longText;
  // Numbered lines make each stretch of the text different, so a read from the wrong place shows.
  // At three times the head size or more, the head is only a part of this text.
  for (int line = 0; longText.size() < 3 * msgarea::kTextHeadSize; ++line)
    longText += "Line " + std::to_string(line) + " of a long text.\r";
  // Each date is given twice, as text and as seconds, and must read back as the same text from any
  // format. 4102362123 is in 2099 and does not fit a signed 32-bit number. A `written` of 0 must
  // read as an empty date, not as the start of 1970.
  const std::vector<Plain> plain = {
      {.text = "Short.\r", .date = "25 Dec 26  12:00:00", .written = 1798200000},
      {.text = longText, .date = "29 Feb 00  23:59:58", .written = 951868798},
      {.text = "", .date = "31 Dec 99  01:02:03", .written = 4102362123},
      {.text = "No date.\r", .date = "", .written = 0},
  };
  const Format& format = GetParam();
  msgarea::MemoryHost memory;
  format.put(memory, plain);
  const msgarea::NamedBase named = msgarea::namedBase(memory, "/b/echo");
  ASSERT_TRUE(named);
  int exitCode = 0;
  const auto base = msgarea::openBase(memory, named, false, exitCode);
  // The assertions on the pointers end the test at once, since the lines below use them.
  ASSERT_NE(base, nullptr);
  using Heads = msgarea::MessageBase::Heads;
  std::map<std::uint32_t, std::pair<std::string, msgarea::TextPlace>> read;
  std::map<std::uint32_t, std::string> heads;
  ASSERT_TRUE(base->readMessages(
      [&](const msgarea::BaseMessage& m) {
        // Date and head are copied into strings of the test's own, to be compared after the pass
        // is over. The place of the text is kept too, for readText() later.
        read[m.number] = {std::string(m.date), m.text};
        heads[m.number].assign(m.head.begin(), m.head.end());
      },
      Heads::read));
  // Read again for the headers alone: the same, with no heads.
  const auto skipping = msgarea::openBase(memory, named, false, exitCode);
  ASSERT_NE(skipping, nullptr);
  // Counted because the checks inside the callback would also pass if it were never called.
  std::size_t headless = 0;
  ASSERT_TRUE(skipping->readMessages(
      [&](const msgarea::BaseMessage& m) {
        EXPECT_TRUE(m.head.empty()) << m.number;
        EXPECT_EQ(std::string(m.date), read.at(m.number).first) << m.number;
        EXPECT_EQ(m.text.offset, read.at(m.number).second.offset) << m.number;
        ++headless;
      },
      Heads::skip));
  EXPECT_EQ(headless, plain.size());
  ASSERT_EQ(read.size(), plain.size());
  // From the last message to the first, so the texts are not read in the order they were stored.
  // The number is unsigned, and the loop ends when it reaches 0.
  for (std::uint32_t number = plain.size(); number >= 1; --number) {
    const Plain& p = plain[number - 1];
    const auto& [date, place] = read.at(number);
    EXPECT_EQ(date, p.date) << number;
    EXPECT_EQ(heads.at(number), p.text.substr(0, msgarea::kTextHeadSize)) << number;
    // Nothing, a part, exactly the whole, and a generous limit. For "Short.\r", 7 bytes long, a
    // limit of 5 gives "Short", and 7 or 1048576 gives the whole text.
    for (const std::size_t most :
         {std::size_t{0}, std::size_t{5}, p.text.size(), std::size_t{1} << 20}) {
      // Filled beforehand to show that readText() replaces what the string held, even when the
      // result is empty.
      std::string text = "left over";
      EXPECT_TRUE(base->readText(place, most, text));
      EXPECT_EQ(text, p.text.substr(0, most)) << number << " up to " << most;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, BaseSuiteTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& param) {
                           // Ends each test's name with the format instead of a position, as in
                           // ParentsByTheRules/JAM.
                           return param.param.name;
                         });

}  // namespace
