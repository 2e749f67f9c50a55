// reply-linker on a JAM base: the parents by the REPLY ids and the subject
// rule, every reply chain made consistent, only the fields that differ
// written, ModCounter once.
#include <gtest/gtest.h>

#include <map>

#include "fault_host.h"
#include "jam_format.h"
#include "jam_writer.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"

namespace {

using msgarea::Op;
using testsupport::errorLine;
using testsupport::JamBase;
using testsupport::JamFiles;
using testsupport::JamLinks;
using testsupport::JamMessage;

// Builds small JAM bases in memory, runs the reply linker on them and compares the links found
// afterwards with hand-worked ones. Each base goes from a JamBase through makeJam and putJam into
// a MemoryHost, and filesOf fetches the three files back for jamLinks or for a look at single
// words. One test covers the choice of parents and the chains, one covers text words that are
// stored oddly or point outside the text file, and the last counts the writes.
const std::string kDir = "/b/";

// The last three arguments are the links already stored in the header, so a case can start from
// stale or looping ones. The fixed text quotes nobody, which leaves the REPLY id and the stored
// ReplyTo to decide the parent.
JamMessage msg(std::optional<std::string> msgid, std::optional<std::string> reply,
               std::uint32_t replyTo = 0, std::uint32_t reply1st = 0,
               std::uint32_t replyNext = 0) {
  return JamMessage{.msgid = std::move(msgid), .replyId = std::move(reply),
                    .text = "Some text of its own.\r", .replyTo = replyTo,
                    .reply1st = reply1st, .replyNext = replyNext};
}

// Has neither MSGID nor REPLY, so such a message can get a parent only through the names and the
// quoted text.
JamMessage written(const std::string& from, const std::string& to, const std::string& text) {
  return JamMessage{.from = from, .to = to, .text = text};
}

// All three files must exist in the host, as each result is dereferenced unchecked. Their order
// must match the members of JamFiles.
JamFiles filesOf(msgarea::MemoryHost& host) {
  return {*host.file(kDir, "echo.jhr"), *host.file(kDir, "echo.jdt"),
          *host.file(kDir, "echo.jdx")};
}

// The zeros matter: the first case answers "2:250/2 a" and still finds this id, so the part after
// the address is compared without regard to leading zeros.
const std::string kA = "2:250/2 0000000a";

TEST(ReplyLinkerJamTest, ParentsByTheRulesAndEveryChainConsistent) {
  // A base is given as its first message number, its ModCounter and its records, where
  // std::nullopt stands for an empty record. The expected links are keyed by message number and
  // read ReplyTo, Reply1st, ReplyNext.
  struct Case {
    std::string label;
    JamBase base;
    std::map<std::uint32_t, JamLinks> expected;
    // Cases that leave these out expect a silent run, so an unexpected complaint fails them.
    std::string output = "", diagnostics = "";
  };
  // In the first case 1, 3 and 4 all answer 2. The children are chained in ascending order, so 2
  // gets Reply1st 1, 1 gets ReplyNext 3, 3 gets ReplyNext 4, and 4 ends the chain with 0. Among
  // the duplicate ids, message 3 carries the very id it answers; it cannot be its own parent and
  // takes 2, the lowest other carrier, as does 5.
  const Case cases[] = {
      {"replies after and before their parent",
       {1, 7, {msg("x 1", "2:250/2 a"), msg(kA, std::nullopt), msg("x 3", kA), msg("x 4", kA)}},
       {{1, {2, 0, 3}}, {2, {0, 1, 0}}, {3, {2, 0, 4}}, {4, {2, 0, 0}}}},
      {"numbers from BaseMsgNum 101, an empty record and a deleted message",
       {101, 7, {msg(kA, std::nullopt), std::nullopt, JamMessage{.msgid = kA, .deleted = true},
                 msg("x 4", kA)}},
       {{101, {0, 104, 0}}, {103, {0, 0, 0}}, {104, {101, 0, 0}}}},
      {"a deleted parent is none: the REPLY keeps what it answered",
       {1, 7, {JamMessage{.msgid = kA, .deleted = true}, msg("x 2", kA, 9)}},
       {{1, {0, 0, 0}}, {2, {9, 0, 0}}}},
      {"duplicate MSGIDs: the lowest-numbered other carrier",
       {1, 7, {msg("x 1", std::nullopt), msg(kA, std::nullopt), msg(kA, kA), msg(kA, std::nullopt),
               msg("x 5", kA)}},
       {{1, {0, 0, 0}}, {2, {0, 3, 0}}, {3, {2, 0, 5}}, {4, {0, 0, 0}}, {5, {2, 0, 0}}}},
      {"a REPLY to a message outside the base keeps its ReplyTo, which chains nothing",
       {1, 7, {msg(kA, std::nullopt), msg("x 2", "2:9/9 99", 77)}},
       {{1, {0, 0, 0}}, {2, {77, 0, 0}}}},
      {"chains as crashmail leaves them, made consistent",
       {1, 7, {msg(kA, std::nullopt, 0, 3, 0), msg("x 2", kA, 1, 0, 0), msg("x 3", kA, 1, 0, 4),
               msg("x 4", kA, 1, 0, 0)}},
       {{1, {0, 2, 0}}, {2, {1, 0, 3}}, {3, {1, 0, 4}}, {4, {1, 0, 0}}}},
      {"subject-rule replies among REPLY ones",
       {1, 7, {written("Joe Sysop", "All",
                       "Hello all, and hi!\r\rWelcome to the new sample echo, friends\r"),
               written("Ann Reader", "Joe Sysop", "Hello there Joe,\r\r JS> Welcome to the new\r"),
               msg("x 3", std::nullopt)}},
       {{1, {0, 2, 0}}, {2, {1, 0, 0}}, {3, {0, 0, 0}}}},
      {"a base of one message", {1, 7, {msg(kA, kA)}}, {{1, {0, 0, 0}}}},
      // MSGID is subfield 4, REPLYID 5.
      {"the first of two MSGID subfields counts, and the first of two REPLYIDs",
       {1, 7,
        {JamMessage{.msgid = kA, .extra = {{4, "2:250/2 b"}}},
         JamMessage{.msgid = "x 2", .replyId = kA}, JamMessage{.msgid = "x 3", .replyId = "2:250/2 b"},
         JamMessage{.msgid = "x 4", .replyId = "2:250/2 b", .extra = {{5, kA}}}}},
       {{1, {0, 2, 0}}, {2, {1, 0, 0}}, {3, {0, 0, 0}}, {4, {0, 0, 0}}}},
      {"numbers past 2^31, by REPLY and by the quote rule",
       {0xFFFFFFF0u, 7,
        {written("Joe Sysop", "All", "Hello all, and hi!\r\rWelcome to the new sample echo, friends\r"),
         written("Ann Reader", "Joe Sysop", "Hello there Joe,\r\r JS> Welcome to the new\r"),
         msg(kA, std::nullopt), msg("x 4", kA)}},
       {{0xFFFFFFF0u, {0, 0xFFFFFFF1u, 0}}, {0xFFFFFFF1u, {0xFFFFFFF0u, 0, 0}},
        {0xFFFFFFF2u, {0, 0xFFFFFFF3u, 0}}, {0xFFFFFFF3u, {0xFFFFFFF2u, 0, 0}}}},
      {"a message numbered 0 is never quoted: 0 is no link",
       {0, 7,
        {written("Joe Sysop", "All", "Hello all, and hi!\r\rWelcome to the new sample echo, friends\r"),
         written("Ann Reader", "Joe Sysop", "Hello there Joe,\r\r JS> Welcome to the new\r")}},
       {{0, {0, 0, 0}}, {1, {0, 0, 0}}}},
      // The writer and the reader of the test number records 2 and 3 as 0
      // and 1, wrapped.
      {"records numbered past 0xFFFFFFFF are no messages",
       {0xFFFFFFFEu, 7, {msg(kA, std::nullopt), msg("x 2", kA), msg("x 3", kA), msg("x 4", kA, 5)}},
       {{0xFFFFFFFEu, {0, 0xFFFFFFFFu, 0}}, {0xFFFFFFFFu, {0xFFFFFFFEu, 0, 0}}, {0, {0, 0, 0}},
        {1, {5, 0, 0}}},
       errorLine("Message numbers past 4294967295"),
       "/b/echo.jdx: 2 records past message number 4294967295; passed over\n"},
      {"kept ReplyTo words in a loop and at the message itself are dropped",
       {1, 7, {msg("x 1", std::nullopt, 2, 2), msg("x 2", std::nullopt, 1, 1),
               msg("x 3", std::nullopt, 3), msg("x 4", std::nullopt, 2)}},
       {{1, {0, 2, 0}}, {2, {1, 4, 0}}, {3, {0, 0, 0}}, {4, {2, 0, 0}}},
       errorLine("Reply link closes a loop") + errorLine("Reply link closes a loop"),
       "/b/echo.jhr: message 1 answered 2, which leads back to it; link dropped\n"
       "/b/echo.jhr: message 3 answered itself; link dropped\n"},
  };
  for (const Case& c : cases) {
    msgarea::MemoryHost memory;
    testsupport::putJam(memory, kDir, "echo", makeJam(c.base));
    // The base is named without an extension. Dropped links and passed-over records are reported
    // but still end with 0.
    EXPECT_EQ(replylinker::runReplyLinker(memory, std::vector<const char*>{"/b/echo"}), 0)
        << c.label;
    EXPECT_EQ(memory.output(), c.output) << c.label;
    // In the looping case 1 and 2 name each other as parent. The link of message 1 is cut and that
    // of 2 kept, so 2 becomes the child of 1 and 4 the child of 2; message 3 names itself and ends
    // with no parent.
    EXPECT_EQ(memory.diagnostics(), c.diagnostics) << c.label;
    // Compares the whole map, so a deleted message must appear with its links and an empty record
    // must not appear. Beyond 0xFFFFFFFF the wrapped key 1 still shows the stored ReplyTo 5, which
    // proves that the record was left alone.
    EXPECT_EQ(testsupport::jamLinks(filesOf(memory)), c.expected) << c.label;
    EXPECT_EQ(memory.openHandles(), 0) << c.label;
  }
}

// crashmail's re-linking stores a text offset or length of 128 to 255
// sign-extended: its message is read by the low byte and linked, its
// replies too, and the base gets one line. A text that still runs past the
// .jdt is unreadable, not its message: linked by its kludges, and chosen
// by the subject rule where, as here, no text is needed to choose.
TEST(ReplyLinkerJamTest, TextWordsStoredSignExtendedAndTextsOutsideTheTextFile) {
  // 1 is the root, 2 answers it by REPLY, 3 answers 2 (no REPLY), 4 answers 3
  // by REPLY; 2's text starts at 144 and is 200 bytes long.
  JamBase base{1, 7, {}};
  // The first text is 143 letters and a return, 144 bytes, which puts the second text at offset
  // 144, or 0x90. That has the top bit of its low byte set, as sign extension needs.
  base.messages = {
      JamMessage{.from = "Joe Sysop", .msgid = "2:250/2 1", .text = std::string(143, 'w') + "\r"},
      JamMessage{.from = "Ann Reader", .to = "Joe Sysop", .msgid = "2:250/2 2",
                 .replyId = "2:250/2 1",
                 .text = "Hello there, Joe, hi!\r\rThanks for the warm welcome to this echo.\r"},
      JamMessage{.from = "Bob Writer", .to = "Ann Reader", .msgid = "2:250/2 3",
                 .text = "Hello there, Ann!\r\r AR> Thanks for the warm welcome\r"},
      JamMessage{.from = "Cy Lurker", .to = "Bob Writer", .msgid = "2:250/2 4",
                 .replyId = "2:250/2 3", .text = "Me too.\r"}};
  // Pads the text with spaces to 200 bytes, 0xC8, so that the length too falls between 128 and
  // 255.
  base.messages[1]->text.resize(200, ' ');
  const JamFiles files = makeJam(base);
  // Index records count from 0, so record 1 belongs to message 2. The offset leads to its header
  // in the .jhr, where the cases overwrite the words.
  const std::size_t second = jam::indexRecord(files.jdx, 1).headerOffset;
  // The stored values below are worked out from 144; with another layout they would describe a
  // different text, so the test stops here.
  ASSERT_EQ(jam::load32(files.jhr.data() + second + jam::at::kTextOffset), 144u);
  // The four messages form a single line of answers: each parent has one child, so every ReplyNext
  // is 0.
  const std::map<std::uint32_t, JamLinks> linked{
      {1, {0, 2, 0}}, {2, {1, 3, 0}}, {3, {2, 4, 0}}, {4, {3, 0, 0}}};
  // Counts headers, not words: the case with both words extended still reports 1.
  const std::string readByLowByte = "/b/echo.jhr: 1 header, read by the low byte\n";
  struct Case {
    std::string label;
    std::uint32_t offset, length;  // message 2's, as stored
    std::string output, diagnostics;
    std::map<std::uint32_t, JamLinks> links;
  };
  // Sign extension turns 0x90 into 0xFFFFFF90 and 0xC8 into 0xFFFFFFC8, and the low byte gives the
  // true value back. The length 5000 is 0x1388, whose upper bits are not all set, so it is taken
  // as it stands: the text would end at 5144, far beyond the four short texts.
  const Case cases[] = {
      {"Offset stored sign-extended", 0xFFFFFF90u, 200,
       errorLine("Text offsets or lengths stored sign-extended"), readByLowByte, linked},
      {"TxtLen stored sign-extended", 144, 0xFFFFFFC8u,
       errorLine("Text offsets or lengths stored sign-extended"), readByLowByte, linked},
      {"both, in one header", 0xFFFFFF90u, 0xFFFFFFC8u,
       errorLine("Text offsets or lengths stored sign-extended"), readByLowByte, linked},
      {"a text past the end of the .jdt", 144, 5000, errorLine("Message text unreadable"),
       "/b/echo.jhr: message 2: its text runs past the end of the text file; linked by its "
       "kludges\n",
       linked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Works on a copy, so the words changed for one case do not carry over to the next.
    JamFiles stored = files;
    jam::store32(stored.jhr.data() + second + jam::at::kTextOffset, c.offset);
    jam::store32(stored.jhr.data() + second + jam::at::kTextLength, c.length);
    msgarea::MemoryHost memory;
    testsupport::putJam(memory, kDir, "echo", stored);
    EXPECT_EQ(replylinker::runReplyLinker(memory, std::vector<const char*>{"/b/echo"}), 0);
    EXPECT_EQ(memory.output(), c.output);
    EXPECT_EQ(memory.diagnostics(), c.diagnostics);
    const JamFiles after = filesOf(memory);
    EXPECT_EQ(testsupport::jamLinks(after), c.links);
    // The words stay as they were stored.
    EXPECT_EQ(jam::load32(after.jhr.data() + second + jam::at::kTextOffset), c.offset);
    EXPECT_EQ(jam::load32(after.jhr.data() + second + jam::at::kTextLength), c.length);
  }
}

TEST(ReplyLinkerJamTest, OnlyTheFieldsThatDifferAreWrittenAndModCounterOnce) {
  // All stored links start at 0. Messages 2 and 3 both answer 1, so each of the three headers
  // needs a change.
  JamBase base{1, 41, {msg(kA, std::nullopt), msg("x 2", kA), msg("x 3", kA)}};
  const JamFiles before = makeJam(base);
  msgarea::MemoryHost memory;
  testsupport::putJam(memory, kDir, "echo", before);
  // No failure is set up; the wrapper is here to count the writes.
  msgarea::FaultHost host(memory);
  EXPECT_EQ(replylinker::runReplyLinker(host, std::vector<const char*>{"/b/echo"}), 0);
  // One write a header: 1's Reply1st, 2's ReplyTo to ReplyNext, 3's
  // ReplyTo; and ModCounter.
  EXPECT_EQ(host.calls(Op::write), 4);
  const JamFiles after = filesOf(memory);
  EXPECT_EQ(testsupport::jamModCounter(after), 42u);
  // Links live in fixed header fields and are changed in place, so the text and index files stay
  // identical and the header file keeps its size.
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
  EXPECT_EQ(after.jhr.size(), before.jhr.size());

  // A second run finds every field as it wants it: nothing is written.
  msgarea::FaultHost again(memory);
  // Runs on the files the first run left in memory, through a new wrapper whose count starts from
  // nothing.
  EXPECT_EQ(replylinker::runReplyLinker(again, std::vector<const char*>{"/b/echo"}), 0);
  EXPECT_EQ(again.calls(Op::write), 0);
  // ModCounter rises only together with a changed link; after a run that writes nothing it is
  // still 42.
  EXPECT_EQ(testsupport::jamModCounter(filesOf(memory)), 42u);
}

}  // namespace
