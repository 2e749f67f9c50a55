// A JAM base through the host: naming its files, the lock on the .jhr, the
// read of every message with damaged ones set apart, and the write-back of
// link fields.
#include <gtest/gtest.h>

#include <map>

#include "fault_host.h"
#include "jam_base.h"
#include "jam_format.h"
#include "jam_writer.h"
#include "memory_host.h"
#include "messages.h"

namespace {

using msgarea::MemoryHost;
using msgarea::Op;
using testsupport::JamBase;
using testsupport::JamFiles;
using testsupport::JamMessage;

const std::string kDir = "/b/";

void putBase(MemoryHost& host, const JamFiles& files) {
  testsupport::putJam(host, kDir, "echo", files);
}

// Copies the three files out of the host in the order .jhr, .jdt, .jdx. Each must exist, because
// the pointer from file() is dereferenced unchecked.
JamFiles filesOf(MemoryHost& host) {
  return {*host.file(kDir, "echo.jhr"), *host.file(kDir, "echo.jdt"),
          *host.file(kDir, "echo.jdx")};
}

// What one pass of readMessages delivered. messages and heads run in parallel, so heads[i] is the
// text head of messages[i]; damaged is filled separately and shares no index with them.
struct Read {
  std::vector<jam::Message> messages;
  std::vector<std::string> heads;
  std::vector<jam::Damaged> damaged;
};

// Collects through the callback, copying each head into a string so that tests can compare it with
// plain text. The EXPECT_TRUE also holds for bases with damaged messages: those are listed in
// damaged and do not make the read as a whole fail.
Read readAll(jam::Base& base) {
  Read read;
  EXPECT_TRUE(base.readMessages(
      [&](const jam::Message& m, std::span<const std::uint8_t> head) {
        read.messages.push_back(m);
        read.heads.emplace_back(head.begin(), head.end());
      },
      read.damaged));
  return read;
}

std::vector<std::uint32_t> numbersOf(const Read& read) {
  std::vector<std::uint32_t> numbers;
  for (const auto& m : read.messages) numbers.push_back(m.number);
  return numbers;
}

// Four slots numbered from 101: 101 is live, 102 has no message, 103 is deleted and 104 is a live
// reply to 101. The links already agree, 101 naming 104 in reply1st and 104 naming 101 in replyTo.
// The 2000 extra characters make the text of 104 longer than a text head.
JamBase someBase() {
  JamBase base{.baseMsgNum = 101};
  base.messages = {
      JamMessage{.from = "Joe Sysop", .subject = "Welcome", .msgid = "2:250/2 1",
                 .text = "Welcome to the echo\r", .reply1st = 104},
      std::nullopt,
      JamMessage{.from = "Old", .text = "gone\r", .deleted = true},
      JamMessage{.from = "Ann Reader", .to = "Joe Sysop", .subject = "Re: Welcome",
                 .msgid = "2:250/3 7", .replyId = "2:250/2 1",
                 .text = " JS> Welcome to the echo\r" + std::string(2000, 'x'), .replyTo = 101},
  };
  return base;
}

TEST(JamBaseTest, ReadsEachLiveMessageWithItsNumberFieldsAndTextHead) {
  MemoryHost host;
  putBase(host, makeJam(someBase()));
  jam::Base base(host);
  ASSERT_EQ(base.open(kDir, "echo", false), msgarea::OpenBase::ok);
  EXPECT_EQ(base.fixedHeader().baseMsgNum, 101u);
  const Read read = readAll(base);
  EXPECT_TRUE(read.damaged.empty());
  // A number is baseMsgNum plus the index position, so the fourth slot is 101 + 3 = 104 although
  // only two messages are read. The empty slot and the deleted message are passed over and do not
  // count as damaged.
  ASSERT_EQ(numbersOf(read), (std::vector<std::uint32_t>{101, 104}));
  const jam::Message& reply = read.messages[1];
  EXPECT_EQ(reply.sender, "Ann Reader");
  EXPECT_EQ(reply.receiver, "Joe Sysop");
  EXPECT_EQ(reply.subject, "Re: Welcome");
  EXPECT_TRUE(reply.hasReplyId);
  EXPECT_EQ(reply.replyId, "2:250/2 1");
  EXPECT_EQ(reply.replyTo, 101u);
  EXPECT_EQ(read.messages[0].reply1st, 104u);
  EXPECT_EQ(read.heads[0], "Welcome to the echo\r");
  // The longer text is cut at kTextHeadSize, while the short one above arrives whole.
  EXPECT_EQ(read.heads[1].size(), jam::kTextHeadSize);
  EXPECT_TRUE(read.heads[1].starts_with(" JS> Welcome"));
  // Opened with false, the base leaves no lock on the .jhr; the tests that open with true see one.
  EXPECT_TRUE(host.locksHeld(kDir, "echo.jhr").empty());
}

TEST(JamBaseTest, FilesAreFoundWithTheirExtensionInAnyCase) {
  struct Case {
    std::string label;
    std::vector<std::string> names;  // jhr, jdt, jdx; "" for none
    msgarea::OpenBase open;
  };
  const Case cases[] = {
      {"lower case", {"echo.jhr", "echo.jdt", "echo.jdx"}, msgarea::OpenBase::ok},
      {"upper-case extensions", {"echo.JHR", "echo.JDT", "echo.Jdx"}, msgarea::OpenBase::ok},
      {"the name in another case is another base", {"ECHO.jhr", "ECHO.jdt", "ECHO.jdx"},
       msgarea::OpenBase::notFound},
      {"no .jdx", {"echo.jhr", "echo.jdt", ""}, msgarea::OpenBase::badFiles},
      {"no .jdt", {"echo.jhr", "", "echo.jdx"}, msgarea::OpenBase::badFiles},
      {"nothing", {"", "", ""}, msgarea::OpenBase::notFound},
  };
  const JamFiles files = makeJam(someBase());
  // In the same order as Case::names, so index i pairs a name with its bytes.
  const std::vector<std::uint8_t>* bytes[] = {&files.jhr, &files.jdt, &files.jdx};
  for (const Case& c : cases) {
    MemoryHost host;
    host.addDirectory(kDir);
    for (std::size_t i = 0; i < 3; ++i)
      if (!c.names[i].empty()) host.addFile(kDir, c.names[i], *bytes[i]);
    jam::Base base(host);
    EXPECT_EQ(base.open(kDir, "echo", true), c.open) << c.label;
  }
  // A .jhr that is a symbolic link or other entry is never opened.
  MemoryHost host;
  // Both companions are present and regular, so the type of the .jhr entry alone can cause the
  // refusal. The cause tells this apart from a missing file, and no handle may stay open after it.
  host.addDirectory(kDir);
  host.addEntry(kDir, "echo.jhr", msgarea::EntryType::symlink);
  host.addFile(kDir, "echo.jdt", files.jdt);
  host.addFile(kDir, "echo.jdx", files.jdx);
  jam::Base base(host);
  EXPECT_EQ(base.open(kDir, "echo", true), msgarea::OpenBase::badFiles);
  EXPECT_EQ(base.cause(), msgarea::causes::kNotRegular);
  EXPECT_EQ(host.openHandles(), 0);
}

TEST(JamBaseTest, TheLockIsWaitedForUpToItsLimit) {
  const JamFiles files = makeJam(someBase());
  // The number of the pause in which the other holder lets go: 0 means the lock was never held,
  // and -1 that it is never released, since the count of pauses starts at 1 and only grows.
  for (const int releasedAfter : {0, 3, 100, -1}) {
    MemoryHost host;
    putBase(host, files);
    // Byte 0, length 1, is the same range the base locks itself, as the {0, 1} below shows, so the
    // two conflict.
    if (releasedAfter != 0) host.holdLock(kDir, "echo.jhr", 0, 1);
    int pauses = 0;
    host.onPause = [&](unsigned) {
      if (++pauses == releasedAfter) host.releaseLocks(kDir, "echo.jhr");
    };
    {
      // The inner scope destroys the base before the checks after it, which therefore show that
      // destruction gives up the lock and closes the files.
      jam::Base base(host);
      const msgarea::OpenBase open = base.open(kDir, "echo", true);
      if (releasedAfter >= 0) {
        EXPECT_EQ(open, msgarea::OpenBase::ok) << releasedAfter;
        // One retry follows each pause, so a release in the third pause costs exactly three retry
        // intervals.
        EXPECT_EQ(host.pausedMilliseconds(), releasedAfter * jam::kLockRetryMilliseconds);
        EXPECT_EQ(host.locksHeld(kDir, "echo.jhr"),
                  (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}));
      } else {
        // A lock that stays held ends in busy once the whole limit has been spent waiting, and no
        // later.
        EXPECT_EQ(open, msgarea::OpenBase::busy);
        EXPECT_EQ(host.pausedMilliseconds(), jam::kLockWaitMilliseconds);
      }
    }
    EXPECT_TRUE(host.locksHeld(kDir, "echo.jhr").empty()) << releasedAfter;
    EXPECT_EQ(host.openHandles(), 0);
  }
  // A lock that fails for another reason is not waited for.
  MemoryHost memory;
  putBase(memory, files);
  // The fault host makes the lock call itself fail, as opposed to finding the range held. That
  // gives noLock and not busy, and no time is spent on pauses.
  msgarea::FaultHost host(memory);
  host.failAll(Op::lock);
  jam::Base base(host);
  EXPECT_EQ(base.open(kDir, "echo", true), msgarea::OpenBase::noLock);
  EXPECT_EQ(memory.pausedMilliseconds(), 0u);
}

TEST(JamBaseTest, DamagedMessagesAreSetApartAndTheOthersRead) {
  struct Case {
    std::string label;
    std::function<void(JamFiles&)> damage;
    std::vector<std::uint32_t> read;
    std::vector<std::pair<std::uint32_t, jam::Damage>> damaged;
    std::vector<std::uint32_t> textsOutside = {};  // read with an empty text
  };
  // Messages 1 to 4; the index record of message n is at (n - 1) * 8.
  JamBase plain;
  for (int i = 0; i < 4; ++i) plain.messages.push_back(JamMessage{.text = "Text\r"});
  const JamFiles good = makeJam(plain);
  // Looks the offset up in the undamaged index, so a damage function finds the header it wants
  // whatever it has already done to its own copy.
  const auto offsetOf = [&](std::uint32_t number) {
    return jam::indexRecord(good.jdx, number - 1).headerOffset;
  };
  // Each function damages one place. An index record is 8 bytes with the header offset in its
  // second word, so record 2 keeps it at 8 + 4. A message header has 76 fixed bytes before its
  // subfields, and a subfield's length is 4 bytes into its head, hence 76 + 4. Cutting 3 bytes
  // from a .jdx of 32 leaves 29, three whole records; the partial fourth is dropped without being
  // reported as damage.
  const Case cases[] = {
      {"none", [](JamFiles&) {}, {1, 2, 3, 4}, {}},
      {"an index record past the end of the .jhr",
       [](JamFiles& f) { jam::store32(f.jdx.data() + 8 + 4, 1u << 30); }, {1, 3, 4},
       {{2, jam::Damage::indexOutside}}},
      {"an index record at the very end of the .jhr points outside it",
       [](JamFiles& f) {
         // The offset equals the file size, one past the last byte, which pins the bound as
         // exclusive.
         jam::store32(f.jdx.data() + 8 + 4, static_cast<std::uint32_t>(f.jhr.size()));
       },
       {1, 3, 4}, {{2, jam::Damage::indexOutside}}},
      {"an index record into the fixed header",
       [](JamFiles& f) { jam::store32(f.jdx.data() + 8 + 4, 100); }, {1, 3, 4},
       {{2, jam::Damage::indexOutside}}},
      {"a header that is not signed",
       [&](JamFiles& f) { f.jhr[offsetOf(3)] = 'X'; }, {1, 2, 4}, {{3, jam::Damage::header}}},
      {"the last header cut short",
       [&](JamFiles& f) { f.jhr.resize(offsetOf(4) + 40); }, {1, 2, 3},
       {{4, jam::Damage::header}}},
      {"a text past the end of the .jdt: the message is read, its text empty",
       [&](JamFiles& f) { jam::store32(f.jhr.data() + offsetOf(1) + jam::at::kTextLength, 999); },
       {1, 2, 3, 4}, {}, {1}},
      {"a sign-extended offset still past the end of the .jdt",
       [&](JamFiles& f) {
         // The low byte 0xF0 makes this 240, yet the .jdt holds only four texts of 5 bytes, 20 in
         // all. The offset is outside under either reading.
         jam::store32(f.jhr.data() + offsetOf(3) + jam::at::kTextOffset, 0xFFFFFFF0u);
       },
       {1, 2, 3, 4}, {}, {3}},
      {"a subfield length past the header",
       [&](JamFiles& f) { jam::store32(f.jhr.data() + offsetOf(2) + 76 + 4, 5000); }, {1, 3, 4},
       {{2, jam::Damage::header}}},
      {"two index records naming one header: the second in index order",
       [&](JamFiles& f) { jam::store32(f.jdx.data() + 3 * 8 + 4, offsetOf(2)); }, {1, 2, 3},
       {{4, jam::Damage::sharedHeader}}},
      {"a .jdx whose last record is cut", [](JamFiles& f) { f.jdx.resize(f.jdx.size() - 3); },
       {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    JamFiles damaged = good;
    c.damage(damaged);
    MemoryHost host;
    putBase(host, damaged);
    jam::Base base(host);
    // Opening succeeds for every kind of damage here; it comes to light only when the messages are
    // read.
    ASSERT_EQ(base.open(kDir, "echo", false), msgarea::OpenBase::ok) << c.label;
    const Read read = readAll(base);
    EXPECT_EQ(numbersOf(read), c.read) << c.label;
    std::vector<std::pair<std::uint32_t, jam::Damage>> found;
    for (const auto& d : read.damaged) found.emplace_back(d.number, d.damage);
    // Sorted so that the comparison does not depend on the order in which damage is reported.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.damaged) << c.label;
    std::vector<std::uint32_t> outside;
    for (const jam::Message& m : read.messages) {
      if (!m.textOutside) continue;
      outside.push_back(m.number);
      // A message whose text lies outside the .jdt is still delivered, but its length is set to 0
      // so that the stored one cannot be used by mistake.
      EXPECT_EQ(m.textLength, 0u) << c.label;
    }
    EXPECT_EQ(outside, c.textsOutside) << c.label;
  }
}

// A header whose SubfieldLen a tosser stored sign-extended is read by the
// low byte and said to be so.
TEST(JamBaseTest, ASignExtendedSubfieldLengthIsReadByItsLowByte) {
  JamBase plain;
  // Subfields of 128 to 255 bytes: sender, receiver, subject, PID and a
  // long MSGID.
  for (int i = 0; i < 3; ++i)
    plain.messages.push_back(
        JamMessage{.msgid = "2:250/" + std::to_string(i) + " " + std::string(90, 'a')});
  JamFiles files = makeJam(plain);
  const std::uint32_t second = jam::indexRecord(files.jdx, 1).headerOffset;
  const std::uint32_t length = jam::load32(files.jhr.data() + second + jam::at::kSubfieldLen);
  // Sign extension of a byte only shows when its top bit is set, so the length must lie in 128 to
  // 255 for the next step to imitate it. These checks guard the test data, not the reader.
  ASSERT_GE(length, 128u);
  ASSERT_LE(length, 255u);
  // Sets the upper three bytes to 0xFF and keeps the low one; a length of 150, 0x96, would become
  // 0xFFFFFF96. Only the middle header is altered, so the messages around it show that the flag
  // belongs to one message.
  jam::store32(files.jhr.data() + second + jam::at::kSubfieldLen, 0xFFFFFF00u | length);
  MemoryHost host;
  putBase(host, files);
  jam::Base base(host);
  ASSERT_EQ(base.open(kDir, "echo", false), msgarea::OpenBase::ok);
  const Read read = readAll(base);
  ASSERT_EQ(numbersOf(read), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(read.messages[0].signExtended);
  EXPECT_TRUE(read.messages[1].signExtended);
  EXPECT_EQ(read.messages[1].msgid, "2:250/1 " + std::string(90, 'a'));
}

TEST(JamBaseTest, OnlyTheLinkFieldsThatDifferAreWrittenAndModCounterOnce) {
  const JamFiles before = makeJam(someBase());
  MemoryHost memory;
  putBase(memory, before);
  msgarea::FaultHost host(memory);
  {
    // The fault host injects nothing here and serves to count writes. The scope closes the base
    // before the files are compared.
    jam::Base base(host);
    ASSERT_EQ(base.open(kDir, "echo", true), msgarea::OpenBase::ok);
    const Read read = readAll(base);
    ASSERT_EQ(read.messages.size(), 2u);
    int cause = 0;
    // 101: replyTo and reply1st as they are; 104: replyNext changes.
    EXPECT_TRUE(base.writeLinks(read.messages[0], 0, 104, 0, cause));
    // The three wanted links equal the stored ones, so nothing is written.
    EXPECT_EQ(host.calls(Op::write), 0);
    // The stored links are 101, 0 and 0; only replyNext differs, which costs one write.
    EXPECT_TRUE(base.writeLinks(read.messages[1], 101, 0, 5, cause));
    EXPECT_EQ(host.calls(Op::write), 1);
    // Raising ModCounter is a separate call, so a caller makes it once after all its links. The
    // counter ends one higher than before, so writeLinks does not raise it.
    EXPECT_TRUE(base.countModification(cause));
  }
  const JamFiles after = filesOf(memory);
  EXPECT_EQ(testsupport::jamModCounter(after), testsupport::jamModCounter(before) + 1);
  EXPECT_EQ(testsupport::jamLinks(after).at(104), (testsupport::JamLinks{101, 0, 5}));
  EXPECT_EQ(after.jdt, before.jdt);
  EXPECT_EQ(after.jdx, before.jdx);
  // Nothing else of the .jhr changed.
  auto expected = before.jhr;
  // The expected file is the old one with two words replaced. Index position 3 is message 104.
  jam::store32(expected.data() + jam::at::kModCounter, testsupport::jamModCounter(before) + 1);
  jam::store32(expected.data() + jam::indexRecord(before.jdx, 3).headerOffset + jam::at::kReplyNext,
               5);
  EXPECT_EQ(after.jhr, expected);
  EXPECT_EQ(memory.openHandles(), 0);
}

// Reads of a few bytes a call give the whole-read result.
TEST(JamBaseTest, ShortReadsReadTheSame) {
  MemoryHost whole;
  putBase(whole, makeJam(someBase()));
  jam::Base one(whole);
  ASSERT_EQ(one.open(kDir, "echo", false), msgarea::OpenBase::ok);
  const Read expected = readAll(one);

  MemoryHost memory;
  putBase(memory, makeJam(someBase()));
  msgarea::FaultHost host(memory);
  host.failAll(Op::read, msgarea::Fault::trickle);
  jam::Base base(host);
  ASSERT_EQ(base.open(kDir, "echo", false), msgarea::OpenBase::ok);
  const Read read = readAll(base);
  EXPECT_EQ(numbersOf(read), numbersOf(expected));
  EXPECT_EQ(read.heads, expected.heads);
  // Shows that the trickle fault really took effect; without it, equal results would prove
  // nothing.
  EXPECT_GT(host.calls(Op::read), 20);
}

}  // namespace
