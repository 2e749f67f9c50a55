// reply-linker on a Squish base: the parents by the REPLY ids and the subject
// rule, links by UMSGID, each parent's replies listed up to nine, only the
// words that differ written.
#include <gtest/gtest.h>

#include <map>

#include "fault_host.h"
#include "memory_host.h"
#include "messages.h"
#include "reply_linker.h"
#include "squish_writer.h"

namespace {

using msgarea::Op;
using testsupport::errorLine;
using testsupport::SquishBase;
using testsupport::SquishFiles;
using testsupport::SquishLinks;
using testsupport::SquishMessage;

const std::string kDir = "/b/";
// The leading zeros matter: a case answers this id as "2:250/2 a", and the two must still match as
// one serial number.
const std::string kA = "2:250/2 0000000a";

// The last two arguments are link words already stored before the run, given as UMSGIDs, so a case
// can start from links that have to be kept, replaced or dropped.
SquishMessage msg(std::optional<std::string> msgid, std::optional<std::string> reply,
                  std::uint32_t replyTo = 0, std::array<std::uint32_t, 9> replies = {}) {
  SquishMessage m;
  m.msgid = std::move(msgid);
  m.replyId = std::move(reply);
  // No body made here quotes another, so the subject rule finds nothing to go by and a new link
  // has to come from a REPLY.
  m.body = "Some text of its own.\r";
  m.replyTo = replyTo;
  m.replies = replies;
  return m;
}

// Sets no MSGID and no REPLY, which leaves the subject rule, with its names and quoted words, as
// the way to a parent.
SquishMessage written(const std::string& from, const std::string& to, const std::string& body) {
  SquishMessage m;
  m.from = from;
  m.to = to;
  m.body = body;
  return m;
}

// Both lookups are dereferenced unchecked, so echo.sqd and echo.sqi must already be in the host.
SquishFiles filesOf(msgarea::MemoryHost& host) {
  return {*host.file(kDir, "echo.sqd"), *host.file(kDir, "echo.sqi")};
}

using Links = std::map<std::uint32_t, SquishLinks>;
// Links is keyed by message number, but the values built here are UMSGIDs. Slots not given are 0:
// to(0, {2, 3}) is a message without a parent that lists two replies.
SquishLinks to(std::uint32_t replyTo, std::array<std::uint32_t, 9> replies = {}) {
  return {replyTo, replies};
}

// Message n gets UMSGID n + skew. With a skew of 0 a number mistaken for a UMSGID would go
// unnoticed, so cases that must tell them apart pass another value.
SquishBase withSkew(std::vector<SquishMessage> messages, std::uint32_t skew = 0) {
  SquishBase base;
  base.messages = std::move(messages);
  base.umsgidSkew = skew;
  return base;
}

TEST(ReplyLinkerSquishTest, ParentsByTheRulesLinkedByUmsgid) {
  // One parent and eleven replies make messages 1 to 12. The parent's list has nine slots and ends
  // at 10; 11 and 12 are missing from it but still get their replyto.
  std::vector<SquishMessage> many{msg(kA, std::nullopt)};
  for (int i = 0; i < 11; ++i) many.push_back(msg("x " + std::to_string(i), kA));
  Links manyLinks{{1, to(0, {2, 3, 4, 5, 6, 7, 8, 9, 10})}};
  for (std::uint32_t n = 2; n <= 12; ++n) manyLinks[n] = to(1);
  SquishBase killed = withSkew({msg(kA, std::nullopt), msg("x 2", kA), msg("x 3", kA)}, 100);
  SquishBase outOfOrder = withSkew({msg("x 1", kA), msg(kA, std::nullopt), msg("x 3", kA)});
  // The frames lie in the file in another order than the index has them. The expected links stay
  // in message order, so a frame's position must not be taken for its number.
  outOfOrder.frameOrder = {2, 1, 0};
  outOfOrder.freeEvery = 2;
  SquishBase updating = withSkew({msg(kA, std::nullopt), msg("x 2", kA), msg("x 3", kA)});
  // Index 1 is message 2. Its REPLY is not followed and message 1 lists 3 alone, because a frame
  // in this state must not be linked from either side.
  updating.messages[1].frameType = 3;
  // Cases that give no output or diagnostics expect both to be empty, so an unexpected message
  // fails them too.
  struct Case {
    std::string label;
    SquishBase base;
    Links expected;
    std::string output = "", diagnostics = "";
  } cases[] = {
      {"replies after and before their parent",
       withSkew({msg("x 1", "2:250/2 a"), msg(kA, std::nullopt), msg("x 3", kA)}),
       {{1, to(2)}, {2, to(0, {1, 3})}, {3, to(2)}}},
      // Messages 1 to 100 were killed: UMSGIDs run from 101.
      {"killed messages: links are UMSGIDs, not numbers", killed,
       {{1, to(0, {102, 103})}, {2, to(101)}, {3, to(101)}}},
      {"more than nine replies: the first nine listed, every reply linked", withSkew(many),
       manyLinks},
      {"frames in another order, free frames between", outOfOrder,
       {{1, to(2)}, {2, to(0, {1, 3})}, {3, to(2)}}},
      {"a frame being updated is neither read nor written", updating,
       {{1, to(0, {3})}, {2, to(0)}, {3, to(1)}}},
      {"a REPLY to a message outside the base keeps its replyto, listed by none",
       withSkew({msg(kA, std::nullopt), msg("x 2", "2:9/9 99", 77)}), {{1, to(0)}, {2, to(77)}}},
      {"lists as another program left them, made to agree",
       withSkew({msg(kA, std::nullopt, 0, {3, 9}), msg("x 2", kA, 1), msg("x 3", "2:9/9 9", 1)}),
       {{1, to(0, {2, 3})}, {2, to(1)}, {3, to(1)}}},
      {"subject-rule replies among REPLY ones",
       withSkew({written("Joe Sysop", "All",
                         "Hello all, and hi!\r\rWelcome to the new sample echo, friends\r"),
                 written("Ann Reader", "Joe Sysop", "Hello there Joe,\r\r JS> Welcome to the new\r"),
                 msg("x 3", std::nullopt)}),
       {{1, to(0, {2})}, {2, to(1)}, {3, to(0)}}},
      {"a base of one message", withSkew({msg(kA, kA)}), {{1, to(0)}}},
      {"the first of two MSGID lines counts, and the first of two REPLY lines",
       withSkew({[] {
                   // The control line adds a second MSGID after kA. Message 3 answers that second
                   // id and must stay without a parent, while message 2 answers kA and is linked.
                   SquishMessage m = msg(kA, std::nullopt);
                   m.control = {"MSGID: 2:250/2 b"};
                   return m;
                 }(),
                 msg("x 2", kA), msg("x 3", "2:250/2 b"),
                 [] {
                   // The first REPLY names an id that does not count, the second one names message
                   // 1. A result of 0 shows that the second is not used as a fallback.
                   SquishMessage m = msg("x 4", "2:250/2 b");
                   m.control = {"REPLY: " + kA};
                   return m;
                 }()}),
       {{1, to(0, {2})}, {2, to(1)}, {3, to(0)}, {4, to(0)}}},
      // Message n has UMSGID n + 10.
      {"kept replyto words in a loop and at the message itself are dropped",
       withSkew({msg("x 1", std::nullopt, 12, {12}), msg("x 2", std::nullopt, 11, {11}),
                 msg("x 3", std::nullopt, 13), msg("x 4", std::nullopt, 12)},
                10),
       {{1, to(0, {12})}, {2, to(11, {14})}, {3, to(0)}, {4, to(12)}},
       errorLine("Reply link closes a loop") + errorLine("Reply link closes a loop"),
       "/b/echo.sqd: message 1 answered 2, which leads back to it; link dropped\n"
       "/b/echo.sqd: message 3 answered itself; link dropped\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost memory;
    testsupport::putSquish(memory, kDir, "echo", makeSquish(c.base));
    const int exitCode = replylinker::runReplyLinker(memory, std::vector<const char*>{"/b/echo"});
    // The size test comes first because one case has a single message, where messages[1] would be
    // out of range. The frame type marks the one case whose output is the line about updating.
    const bool damage = c.base.messages.size() > 1 && c.base.messages[1].frameType == 3;
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(memory.output(), damage ? errorLine("Message being updated") : c.output);
    if (!damage) {
      // The diagnostics speak of message numbers, the words of UMSGIDs. In the loop case message 1
      // holds 12, which is message 2, and message 2 holds 11, which is message 1. Dropping the
      // word of 1 opens the loop, so 2 keeps 11 and 1 lists 12. Message 4 also holds 12, so 2
      // lists 14.
      EXPECT_EQ(memory.diagnostics(), c.diagnostics);
    }
    Links links = testsupport::squishLinks(filesOf(memory));
    // Comparing whole maps also catches a missing or extra message, and checks replyto and reply
    // lists together.
    EXPECT_EQ(links, c.expected);
    EXPECT_EQ(memory.openHandles(), 0);
  }
}

TEST(ReplyLinkerSquishTest, OnlyTheWordsThatDifferAreWritten) {
  // With a skew of 5 the UMSGIDs are 6, 7 and 8: message 1 gets 7 and 8 in its list, messages 2
  // and 3 get 6.
  const SquishFiles before =
      makeSquish(withSkew({msg(kA, std::nullopt), msg("x 2", kA), msg("x 3", kA)}, 5));
  msgarea::MemoryHost memory;
  testsupport::putSquish(memory, kDir, "echo", before);
  msgarea::FaultHost host(memory);
  EXPECT_EQ(replylinker::runReplyLinker(host, std::vector<const char*>{"/b/echo"}), 0);
  // One write a header: 1's replies[0] and [1] together, 2's and 3's replyto.
  EXPECT_EQ(host.calls(Op::write), 3);
  const SquishFiles after = filesOf(memory);
  // The links live in the .sqd, so the index must come out byte for byte the same, and the .sqd
  // must be changed in place without growing.
  EXPECT_EQ(after.sqi, before.sqi);
  EXPECT_EQ(after.sqd.size(), before.sqd.size());
  // A new FaultHost starts its count at zero. The words are right by now, so a second run has
  // nothing to write.
  msgarea::FaultHost again(memory);
  EXPECT_EQ(replylinker::runReplyLinker(again, std::vector<const char*>{"/b/echo"}), 0);
  EXPECT_EQ(again.calls(Op::write), 0);
}

// The lines of a Squish base alone; those of every base are in the suite
// over all formats.
TEST(ReplyLinkerSquishTest, ErrorsAndExitCodes) {
  const SquishFiles files = makeSquish(withSkew({msg(kA, std::nullopt), msg("x 2", kA)}));
  // Captures files by reference and puts the undamaged base in place, for a case whose fault lies
  // beside the base.
  const auto plain = [&](msgarea::MemoryHost& m) { testsupport::putSquish(m, kDir, "echo", files); };
  struct Case {
    std::string label;
    std::vector<const char*> arguments;
    std::function<void(msgarea::MemoryHost&)> setUp;
    std::string output, diagnostics;
    int exitCode;
  } cases[] = {
      {"frame headers of another size", {"/b/echo"},
       [&](msgarea::MemoryHost& m) {
         SquishFiles other = files;
         // Byte 130 of the .sqd belongs to the stored frame header size, which the diagnostic then
         // gives as 32. The run must stop before it walks frames by a wrong size.
         other.sqd[130] = 32;
         testsupport::putSquish(m, kDir, "echo", other);
       },
       errorLine("Bad message base"),
       "/b/echo.sqd: frame headers of 32 bytes, not of Squish version 1\n", 6},
      {"a JAM and a Squish base of one name", {"/b/echo"},
       [&](msgarea::MemoryHost& m) {
         plain(m);
         // The .jhr holds nothing but zeros, yet the error expected is the clash of names, so that
         // check comes before any complaint about the content.
         m.addFile(kDir, "echo.jhr", std::vector<std::uint8_t>(1024, 0));
       },
       errorLine("A JAM and a Squish base of that name"),
       "/b/echo: both NAME.jhr and NAME.sqd are there\n", 2},
      {"index records past the message count, and part of one", {"/b/echo"},
       [&](msgarea::MemoryHost& m) {
         SquishFiles other = files;
         // An index record takes 12 bytes, so 2 * 12 + 5 = 29 extra bytes are reported as 2
         // records and 5 bytes. The run still links and ends with 0.
         other.sqi.resize(other.sqi.size() + 2 * 12 + 5, 0xEE);
         testsupport::putSquish(m, kDir, "echo", other);
       },
       errorLine("Index records past the message count"),
       "/b/echo.sqi: 2 records and 5 bytes past the 2 messages the header counts; passed over\n",
       0},
      {"one record past the message count", {"/b/echo"},
       [&](msgarea::MemoryHost& m) {
         SquishFiles other = files;
         // The record is copied out first, since a vector may not insert a range of its own
         // elements. It repeats a valid record, so the header's count and not the content must
         // rule it out.
         std::vector<std::uint8_t> record(other.sqi.begin(), other.sqi.begin() + 12);
         other.sqi.insert(other.sqi.end(), record.begin(), record.end());
         testsupport::putSquish(m, kDir, "echo", other);
       },
       errorLine("Index records past the message count"),
       "/b/echo.sqi: 1 record past the 2 messages the header counts; passed over\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    msgarea::MemoryHost memory;
    c.setUp(memory);
    const auto before = memory.files(kDir);
    EXPECT_EQ(replylinker::runReplyLinker(memory, c.arguments), c.exitCode);
    EXPECT_EQ(memory.output(), c.output);
    EXPECT_EQ(memory.diagnostics(), c.diagnostics);
    // A refused base must be left untouched. A base whose extra index bytes were passed over must
    // still be linked: message 2 answers UMSGID 1.
    if (c.exitCode != 0) {
      EXPECT_EQ(memory.files(kDir), before);
    } else {
      EXPECT_EQ(testsupport::squishLinks(filesOf(memory)).at(2).replyTo, 1u);
    }
    EXPECT_EQ(memory.openHandles(), 0);
  }
}

}  // namespace
