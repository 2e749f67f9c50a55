// A Squish base through the host: naming its files, the lock on the .sqd
// header, the read of every message with damaged ones set apart, and the
// write-back of link words.
#include <gtest/gtest.h>

#include <functional>

#include "fault_host.h"
#include "memory_host.h"
#include "squish_base.h"
#include "squish_format.h"
#include "squish_writer.h"

namespace {

using msgarea::MemoryHost;
using msgarea::OpenBase;
using testsupport::SquishBase;
using testsupport::SquishFiles;
using testsupport::SquishMessage;

// These tests run squish::Base on a MemoryHost holding an in-memory .sqd and .sqi pair made by
// makeSquish, and change bytes of that pair to bring about each outcome. A test opens the base
// first and then reads it through readAll. The write test passes the messages it read back to
// writeLinks. The last argument of open decides about the lock: with false no lock is held
// afterwards, with true the 256-byte header stays locked. Handles, and written files, are checked
// once the base has gone out of scope.
const std::string kDir = "/b/";

// messages and heads grow together, so heads[i] is the start of the text of messages[i]; damaged
// is filled by readMessages itself.
struct Read {
  std::vector<squish::Message> messages;
  std::vector<std::string> heads;
  std::vector<squish::Damaged> damaged;
};

// A read that fails is recorded with EXPECT_TRUE, since ASSERT_TRUE cannot be used in a function
// that returns a value; the caller then gets whatever was collected so far.
Read readAll(squish::Base& base) {
  Read read;
  EXPECT_TRUE(base.readMessages(
      [&](const squish::Message& m, std::span<const std::uint8_t> head) {
        read.messages.push_back(m);
        // The bytes are copied into a string of their own, so a test can look at them after the
        // callback has returned.
        read.heads.emplace_back(head.begin(), head.end());
      },
      read.damaged));
  return read;
}

// Three messages, two killed before them (UMSGIDs 3 to 5), their frames in
// another order than the index, free frames between.
SquishBase someBase() {
  SquishBase base;
  // UMSGID is the message number plus this skew, so message 1 has UMSGID 3. Links hold UMSGIDs,
  // not numbers: replyTo 3 and replies[0] = 4 below name messages 1 and 2.
  base.umsgidSkew = 2;
  base.frameOrder = {2, 0, 1};
  base.freeEvery = 1;
  SquishMessage root;
  root.from = "Joe Sysop";
  root.subject = "Welcome";
  root.msgid = "2:250/2 1";
  root.body = "Hello all\r";
  SquishMessage reply;
  reply.from = "Ann Reader";
  reply.to = "Joe Sysop";
  reply.subject = "Re: Welcome";
  reply.msgid = "2:250/2 2";
  reply.replyId = "2:250/2 1";
  reply.replyTo = 3;
  // Longer than the head that readMessages hands over, so a test can tell the full text length
  // from the bytes delivered.
  reply.body = std::string(900, 'x');
  base.messages = {root, reply, reply};
  base.messages[0].replies = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  return base;
}

TEST(SquishBaseTest, ReadsEveryMessageInFrameOrder) {
  MemoryHost host;
  testsupport::putSquish(host, kDir, "echo", makeSquish(someBase()));
  squish::Base base(host);
  ASSERT_EQ(base.open(kDir, "echo", false), OpenBase::ok);
  EXPECT_EQ(base.capacity(), 3u);
  const Read read = readAll(base);
  EXPECT_TRUE(read.damaged.empty());
  ASSERT_EQ(read.messages.size(), 3u);
  // Frames lie as messages 3, 1, 2.
  EXPECT_EQ(read.messages[0].number, 3u);
  EXPECT_EQ(read.messages[1].number, 1u);
  const squish::Message& root = read.messages[1];
  EXPECT_EQ(root.umsgid, 3u);
  EXPECT_EQ(root.sender, "Joe Sysop");
  EXPECT_EQ(root.subject, "Welcome");
  EXPECT_TRUE(root.hasMsgid);
  // The blank after "MSGID:" is kept as part of the value, and likewise for REPLY below.
  EXPECT_EQ(root.msgid, " 2:250/2 1");
  EXPECT_FALSE(root.hasReplyId);
  EXPECT_EQ(root.replies[0], 4u);
  EXPECT_EQ(read.heads[1], "Hello all\r");
  const squish::Message& reply = read.messages[2];
  EXPECT_EQ(reply.number, 2u);
  EXPECT_EQ(reply.umsgid, 4u);
  EXPECT_EQ(reply.replyTo, 3u);
  EXPECT_EQ(reply.replyId, " 2:250/2 1");
  EXPECT_EQ(reply.textLength, 900u);
  // textLength still says 900, but the head stops at kTextHeadSize bytes.
  EXPECT_EQ(read.heads[2].size(), squish::kTextHeadSize);
  EXPECT_TRUE(host.locksHeld(kDir, "echo.sqd").empty());
}

// The name must match as a whole ("echo2" is not "echo"), while the extension may be in any mix of
// cases. Each header case breaks one rule: 200 bytes are fewer than the 256 of the header, and
// dropping 12 bytes from the .sqi leaves two index records for three messages.
TEST(SquishBaseTest, NamingAndHeadersOfBases) {
  const SquishFiles good = makeSquish(someBase());
  struct Case {
    std::string label;
    std::vector<std::string> names;  // the .sqd's and the .sqi's, "" for none
    std::function<void(SquishFiles&)> change;
    OpenBase open;
  } cases[] = {
      {"lower case", {"echo.sqd", "echo.sqi"}, nullptr, OpenBase::ok},
      {"upper-case extensions", {"echo.SQD", "echo.Sqi"}, nullptr, OpenBase::ok},
      {"another name", {"echo2.sqd", "echo2.sqi"}, nullptr, OpenBase::notFound},
      {"no .sqi", {"echo.sqd", ""}, nullptr, OpenBase::badFiles},
      {"a header cut short", {"echo.sqd", "echo.sqi"},
       [](SquishFiles& f) { f.sqd.resize(200); }, OpenBase::badHeader},
      {"frame headers of another size", {"echo.sqd", "echo.sqi"},
       [](SquishFiles& f) { f.sqd[squish::at::kFrameHeaderLength] = 32; }, OpenBase::badHeader},
      {"an index of fewer records than messages", {"echo.sqd", "echo.sqi"},
       [](SquishFiles& f) { f.sqi.resize(f.sqi.size() - 12); }, OpenBase::badHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SquishFiles files = good;
    // Cases without a change hold an empty std::function, and calling that would throw.
    if (c.change) c.change(files);
    MemoryHost host;
    host.addDirectory(kDir);
    if (!c.names[0].empty()) host.addFile(kDir, c.names[0], files.sqd);
    if (!c.names[1].empty()) host.addFile(kDir, c.names[1], files.sqi);
    {
      // The inner scope destroys the base before the handles are counted, so failed opens too must
      // have given back what they had opened.
      squish::Base base(host);
      EXPECT_EQ(base.open(kDir, "echo", true), c.open);
    }
    EXPECT_EQ(host.openHandles(), 0);
  }
}

TEST(SquishBaseTest, TheWholeHeaderIsLockedAndWaitedFor) {
  const SquishFiles files = makeSquish(someBase());
  // Another program's lock on any byte of the header is met.
  for (const int releasedAfter : {0, 5, -1}) {
    MemoryHost host;
    testsupport::putSquish(host, kDir, "echo", files);
    // The other program holds one byte at 200, not the first one, so only a lock reaching over the
    // whole header, bytes 0 to 255, collides with it.
    if (releasedAfter != 0) host.holdLock(kDir, "echo.sqd", 200, 1);
    int pauses = 0;
    host.onPause = [&](unsigned) {
      // Counts from 1: with 5 the lock goes at the fifth pause, with -1 it is never released and
      // the wait has to run out.
      if (++pauses == releasedAfter) host.releaseLocks(kDir, "echo.sqd");
    };
    squish::Base base(host);
    const OpenBase open = base.open(kDir, "echo", true);
    if (releasedAfter >= 0) {
      EXPECT_EQ(open, OpenBase::ok);
      // The base is still open here, so this is the lock kept after open, not one taken for a
      // moment.
      EXPECT_EQ(host.locksHeld(kDir, "echo.sqd"),
                (std::vector<std::pair<std::size_t, std::size_t>>{{0, 256}}));
    } else {
      EXPECT_EQ(open, OpenBase::busy);
      EXPECT_EQ(host.pausedMilliseconds(), msgarea::kLockWaitMilliseconds);
    }
  }
}

TEST(SquishBaseTest, DamagedMessagesAreSetApartAndTheOthersRead) {
  SquishBase plain;
  for (int i = 0; i < 4; ++i) plain.messages.push_back(SquishMessage{});
  // The case that cuts the file short takes off 8 bytes, fewer than these 16 of slack.
  plain.messages[3].slack = 16;
  const SquishFiles good = makeSquish(plain);
  // Looks up the offset in the undamaged index, so the answer holds even for a case that
  // overwrites index records. Numbers start at 1, records at 0.
  const auto frameOf = [&](std::uint32_t number) {
    return squish::indexRecord(good.sqi, number - 1).offset;
  };
  struct Case {
    std::string label;
    // Index records are 12 bytes with the frame offset first, so a store at sqi.data() + 12
    // redirects message 2 and leaves its UMSGID alone.
    std::function<void(SquishFiles&)> damage;
    std::vector<std::uint32_t> read;
    std::vector<std::pair<std::uint32_t, squish::Damage>> damaged;
  } cases[] = {
      {"an index record past the end",
       [](SquishFiles& f) { squish::store32(f.sqi.data() + 12, 1u << 30); }, {1, 3, 4},
       {{2, squish::Damage::indexOutside}}},
      {"an index record into the header",
       [](SquishFiles& f) { squish::store32(f.sqi.data() + 12, 100); }, {1, 3, 4},
       {{2, squish::Damage::indexOutside}}},
      {"an index record inside a frame",
       [&](SquishFiles& f) { squish::store32(f.sqi.data() + 12, frameOf(2) + 4); }, {1, 3, 4},
       {{2, squish::Damage::notAFrame}}},
      {"a frame marked as being updated",
       [&](SquishFiles& f) { f.sqd[frameOf(3) + squish::at::kFrameType] = 3; }, {1, 2, 4},
       {{3, squish::Damage::inUpdate}}},
      {"an index record at a free frame",
       [&](SquishFiles& f) { f.sqd[frameOf(3) + squish::at::kFrameType] = 1; }, {1, 2, 4},
       {{3, squish::Damage::notAFrame}}},
      {"msg_len past frm_len",
       [&](SquishFiles& f) {
         squish::store32(f.sqd.data() + frameOf(1) + squish::at::kMessageLength, 5000);
       },
       {2, 3, 4}, {{1, squish::Damage::lengths}}},
      {"the last frame past the end of the file",
       [&](SquishFiles& f) { f.sqd.resize(f.sqd.size() - 8); }, {1, 2, 3},
       {{4, squish::Damage::lengths}}},
      {"control information past msg_len",
       [&](SquishFiles& f) {
         // So large that a 32-bit sum would wrap: 238 + 0xFFFFFFF0 gives 222, which would seem to
         // fit within msg_len.
         squish::store32(f.sqd.data() + frameOf(2) + squish::at::kControlLength, 0xFFFFFFF0u);
       },
       {1, 3, 4}, {{2, squish::Damage::lengths}}},
      {"two index records naming one frame: the second in index order",
       [&](SquishFiles& f) { squish::store32(f.sqi.data() + 12, frameOf(1)); }, {1, 3, 4},
       {{2, squish::Damage::sharedFrame}}},
      {"an empty index record", [](SquishFiles& f) { squish::store32(f.sqi.data() + 12, 0); },
       {1, 3, 4}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    SquishFiles files = good;
    c.damage(files);
    MemoryHost host;
    testsupport::putSquish(host, kDir, "echo", files);
    squish::Base base(host);
    // Damage to single messages does not make open fail; it shows only in the read.
    ASSERT_EQ(base.open(kDir, "echo", false), OpenBase::ok);
    const Read read = readAll(base);
    std::vector<std::uint32_t> numbers;
    for (const auto& m : read.messages) numbers.push_back(m.number);
    // Messages arrive in the order of their frames, while the expected numbers are listed in
    // ascending order.
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, c.read);
    std::vector<std::pair<std::uint32_t, squish::Damage>> damaged;
    for (const auto& d : read.damaged) damaged.emplace_back(d.number, d.damage);
    EXPECT_EQ(damaged, c.damaged);
  }
}

TEST(SquishBaseTest, WritesOnlyTheLinkWordsThatDiffer) {
  const SquishFiles files = makeSquish(someBase());
  MemoryHost host;
  testsupport::putSquish(host, kDir, "echo", files);
  {
    // Scoped so that the base is closed before the files are compared.
    squish::Base base(host);
    ASSERT_EQ(base.open(kDir, "echo", true), OpenBase::ok);
    const Read read = readAll(base);
    int cause = 0;
    for (const squish::Message& m : read.messages) {
      std::array<std::uint32_t, 9> replies = m.replies;
      if (m.number == 1) replies[1] = 5;
      // Message 2 passes back the links it already has, message 1 gains a second reply and message
      // 3 a new replyTo, so two words in the whole base differ.
      EXPECT_TRUE(base.writeLinks(m, m.number == 3 ? 4 : m.replyTo, replies, cause));
    }
  }
  const SquishFiles after{*host.file(kDir, "echo.sqd"), *host.file(kDir, "echo.sqi")};
  const auto links = testsupport::squishLinks(after);
  EXPECT_EQ(links.at(1).replies, (std::array<std::uint32_t, 9>{4, 5, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(links.at(3).replyTo, 4u);
  // Nothing else changed in the .sqd, nothing in the .sqi.
  EXPECT_EQ(after.sqi, files.sqi);
  std::size_t differing = 0;
  for (std::size_t i = 0; i < files.sqd.size(); ++i) differing += files.sqd[i] != after.sqd[i];
  EXPECT_EQ(differing, 2u);  // 0 to 5 and 3 to 4, one byte each
}

}  // namespace
