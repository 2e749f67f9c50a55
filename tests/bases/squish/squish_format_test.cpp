// The Squish format from bytes: the base header, index records, frame
// headers with each way their lengths can be wrong, and the message header
// with its control lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "squish_format.h"
#include "squish_writer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the squish reading functions on raw bytes, taken from one-message bases of the writer and
// then patched by hand where a case needs it. The first frame starts at byte 256, behind the base
// header, and has a 28-byte frame header, a 238-byte message header, the control information and
// the body. readFrameHeader has to come first, because it checks the lengths and fills the Frame
// that headSize and readMessageHeader then use. The message built here carries a second MSGID
// among its control lines, to show which one is taken.
testsupport::SquishMessage message() {
  testsupport::SquishMessage m;
  m.from = "Ann Reader";
  m.to = "Joe Sysop";
  m.subject = "Re: Welcome";
  m.msgid = "2:250/2 0000abcd";
  m.replyId = "2:250/2 00000001";
  m.control = {"CHRS: LATIN-1 2", "MSGID: 2:250/9 99999999", "TZUTC: 0100"};
  m.body = "Thanks.\r";
  m.replyTo = 17;
  m.replies = {21, 22, 0, 0, 0, 0, 0, 0, 0};
  return m;
}

TEST(SquishFormatTest, ReadsTheWriterBase) {
  testsupport::SquishBase base;
  base.messages = {message()};
  // The only message is number 1, so its UMSGID is 1 + 40 = 41.
  base.umsgidSkew = 40;
  const testsupport::SquishFiles files = testsupport::makeSquish(base);
  const auto header = squish::readBaseHeader(files.sqd);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->numMsgs, 1u);
  EXPECT_EQ(header->frameHeaderLength, 28u);
  // One byte short of the 256-byte header is already refused.
  EXPECT_FALSE(squish::readBaseHeader(std::span(files.sqd).first(255)));

  const squish::IndexRecord record = squish::indexRecord(files.sqi, 0);
  EXPECT_EQ(record.offset, 256u);
  EXPECT_EQ(record.umsgid, 41u);
  EXPECT_EQ(record.hash, squish::nameHash("Joe Sysop"));
  EXPECT_FALSE(record.empty());

  squish::Frame frame;
  const std::span<const std::uint8_t> bytes = std::span(files.sqd).subspan(256);
  ASSERT_EQ(squish::readFrameHeader(bytes, frame), squish::FrameRead::ok);
  EXPECT_EQ(frame.type, 0u);
  // Only the first headSize bytes are passed, so the header and control lines are read without the
  // rest of the message.
  squish::readMessageHeader(bytes.first(squish::headSize(frame)), frame);
  EXPECT_EQ(frame.sender, "Ann Reader");
  EXPECT_EQ(frame.receiver, "Joe Sysop");
  EXPECT_EQ(frame.subject, "Re: Welcome");
  EXPECT_EQ(frame.replyTo, 17u);
  EXPECT_EQ(frame.replies[1], 22u);
  EXPECT_EQ(frame.umsgid, 41u);
  // The first MSGID counts; a control line ends at the next 0x01.
  EXPECT_TRUE(frame.hasMsgid);
  EXPECT_EQ(frame.msgid, " 2:250/2 0000abcd");
  EXPECT_TRUE(frame.hasReplyId);
  EXPECT_EQ(frame.replyId, " 2:250/2 00000001");
  // Unlike msgid and replyId, which hold only what follows the colon, this keeps the line with its
  // name.
  EXPECT_EQ(frame.charsetKludge, "CHRS: LATIN-1 2");
  // bodyOffset counts from the start of the frame, not from the start of the file.
  const std::string body(reinterpret_cast<const char*>(bytes.data()) + frame.bodyOffset(),
                         frame.bodyLength());
  EXPECT_EQ(body, "Thanks.\r");
}

// Control lines as some writers keep them: ended by CR, or by a NUL that
// hides what follows.
TEST(SquishFormatTest, ControlLinesEndAtCrLfOrNul) {
  // A control line needs its leading 0x01, so a bare "MSGID:" is not found. The string with the
  // NUL is given its length, 23, because otherwise it would be cut at the NUL and the MSGID behind
  // it would never reach the reader.
  struct Case {
    std::string control;
    bool hasMsgid, hasReply;
    std::string msgid;
  } cases[] = {
      {"\x01MSGID: 1:2/3 4\r\x01REPLY: 1:2/3 1\r", true, true, " 1:2/3 4"},
      {"\x01PID: x\n\x01MSGID: 1:2/3 5", true, false, " 1:2/3 5"},
      {std::string("\x01PID: x\0\x01MSGID: 1:2/3 6", 23), false, false, ""},
      {"MSGID: 1:2/3 7", false, false, ""},
      {"", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    testsupport::SquishMessage m;
    m.control = {};
    testsupport::SquishBase base;
    base.messages = {m};
    testsupport::SquishFiles files = testsupport::makeSquish(base);
    // The control information replaced by hand, its length with it.
    Bytes frameBytes(files.sqd.begin() + 256, files.sqd.begin() + 256 + 28 + 238);
    // Only the two headers were kept, so the new control information follows them directly and the
    // frame has no body.
    frameBytes.insert(frameBytes.end(), c.control.begin(), c.control.end());
    squish::store32(frameBytes.data() + squish::at::kControlLength,
                    static_cast<std::uint32_t>(c.control.size()));
    // msg_len counts the message header and the control information but not the frame header: the
    // first case has 32 control bytes, giving 238 + 32 = 270. frm_len below gets the same value,
    // so the frame is exactly full.
    squish::store32(frameBytes.data() + squish::at::kMessageLength,
                    static_cast<std::uint32_t>(238 + c.control.size()));
    squish::store32(frameBytes.data() + squish::at::kFrameLength,
                    static_cast<std::uint32_t>(238 + c.control.size()));
    squish::Frame frame;
    ASSERT_EQ(squish::readFrameHeader(frameBytes, frame), squish::FrameRead::ok);
    squish::readMessageHeader(frameBytes, frame);
    EXPECT_EQ(frame.hasMsgid, c.hasMsgid);
    EXPECT_EQ(frame.hasReplyId, c.hasReply);
    EXPECT_EQ(frame.msgid, c.msgid);
  }
}

TEST(SquishFormatTest, FrameHeadersWithWrongLengthsOrId) {
  testsupport::SquishBase base;
  base.messages = {message()};
  const testsupport::SquishFiles files = testsupport::makeSquish(base);
  const Bytes good(files.sqd.begin() + 256, files.sqd.end());
  struct Case {
    const char* what;
    // Offset from the start of the frame of the one 32-bit field that the case overwrites; the
    // other fields stay valid, so the result comes from that field alone.
    std::size_t at;
    std::uint32_t value;
    squish::FrameRead read;
  } cases[] = {
      {"wrong id", 0, 0xAFAE4454u, squish::FrameRead::badId},
      {"msg_len past frm_len", squish::at::kMessageLength, 0x10000, squish::FrameRead::lengthsOverrun},
      {"msg_len shorter than the message header", squish::at::kMessageLength, 237,
       squish::FrameRead::lengthsOverrun},
      {"control past msg_len", squish::at::kControlLength, 0x1000, squish::FrameRead::lengthsOverrun},
      {"control of all ones", squish::at::kControlLength, 0xFFFFFFFFu,
       squish::FrameRead::lengthsOverrun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy each time, so that one case's wrong value does not reach the next.
    Bytes bytes = good;
    squish::store32(bytes.data() + c.at, c.value);
    squish::Frame frame;
    EXPECT_EQ(squish::readFrameHeader(bytes, frame), c.read);
  }
  squish::Frame frame;
  // 27 bytes are one fewer than a frame header, which is reported as cut and not as wrong lengths.
  EXPECT_EQ(squish::readFrameHeader(std::span(good).first(27), frame), squish::FrameRead::cut);
  // A free frame has only lengths to check.
  Bytes unused = good;
  unused[squish::at::kFrameType] = 1;
  // In a frame of type 0 a msg_len below 238 is an overrun, as the 237 above shows; a free frame
  // holds no message, so 0 is accepted.
  squish::store32(unused.data() + squish::at::kMessageLength, 0);
  EXPECT_EQ(squish::readFrameHeader(unused, frame), squish::FrameRead::ok);
  EXPECT_EQ(frame.type, 1u);
}

TEST(SquishFormatTest, NameHashAsTheIndexKeepsIt) {
  EXPECT_EQ(squish::nameHash(""), 0u);
  EXPECT_EQ(squish::nameHash("All"), 26668u);  // ('a' << 8) + ('l' << 4) + 'l'
  // Letters are folded to lower case before they are summed, so a receiver's name gives the same
  // hash however it is capitalised.
  EXPECT_EQ(squish::nameHash("ALL"), squish::nameHash("all"));
  // Long names keep to 31 bits.
  EXPECT_LT(squish::nameHash("A very long name of somebody, really"), 0x80000000u);
}

TEST(SquishFormatTest, EmptyIndexRecords) {
  // Room for three records of 12 bytes: the offset at 0, the UMSGID at 4 and the hash at 8 within
  // each. Record 0 stays all zero.
  Bytes sqi(36, 0);
  squish::store32(sqi.data() + 12, 300);
  // Record 1 has a usable offset, 300, so it can count as empty only because of its UMSGID; record
  // 2 has the same offset with an ordinary UMSGID.
  squish::store32(sqi.data() + 16, 0xFFFFFFFFu);
  squish::store32(sqi.data() + 24, 300);
  squish::store32(sqi.data() + 28, 5);
  EXPECT_TRUE(squish::indexRecord(sqi, 0).empty());  // offset 0
  EXPECT_TRUE(squish::indexRecord(sqi, 1).empty());  // UMSGID all ones
  EXPECT_FALSE(squish::indexRecord(sqi, 2).empty());
}

}  // namespace
