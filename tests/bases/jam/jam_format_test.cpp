// The JAM format read from bytes: the fixed header, the index records and
// the message headers, damaged ones among them.
#include <gtest/gtest.h>

#include "jam_writer.h"
#include "jam_format.h"

namespace {

using testsupport::JamBase;
using testsupport::JamMessage;

// The span runs from the header to the end of the .jhr, not to the end of the header, so the
// reader has to find the length from the header itself. It points into files, which must outlive
// it.
std::span<const std::uint8_t> headerAt(const testsupport::JamFiles& files, std::size_t i) {
  const auto record = jam::indexRecord(files.jdx, i);
  return std::span<const std::uint8_t>(files.jhr).subspan(record.headerOffset);
}

TEST(JamFormatTest, FixedHeaderAndIndex) {
  JamBase base{.baseMsgNum = 101, .modCounter = 42};
  // The missing message still takes an index record, an empty one, so the third keeps its
  // position.
  base.messages = {JamMessage{}, std::nullopt, JamMessage{}};
  const auto files = makeJam(base);
  const auto fixed = jam::readFixedHeader(files.jhr);
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->modCounter, 42u);
  EXPECT_EQ(fixed->baseMsgNum, 101u);
  EXPECT_FALSE(jam::indexRecord(files.jdx, 0).empty());
  EXPECT_TRUE(jam::indexRecord(files.jdx, 1).empty());
  // The first message header follows directly after the 1024 bytes of the fixed header.
  EXPECT_EQ(jam::indexRecord(files.jdx, 0).headerOffset, 1024u);

  auto wrong = files.jhr;
  // Spoils the last byte of the four-byte signature. The check after it cuts the file one byte
  // short of a whole fixed header.
  wrong[3] = ' ';
  EXPECT_FALSE(jam::readFixedHeader(wrong));
  EXPECT_FALSE(jam::readFixedHeader(std::span(files.jhr).first(1023)));
}

TEST(JamFormatTest, MessageHeaderFieldsAndLinks) {
  JamBase base;
  base.messages = {JamMessage{.from = "Joe Sysop",
                              .to = "All",
                              .subject = "Welcome",
                              .msgid = "2:250/2 0000abcd",
                              .text = "Hello all\r",
                              .replyTo = 9,
                              .reply1st = 4,
                              .replyNext = 0},
                   JamMessage{.from = "Ann", .replyId = "2:250/2 abcd", .deleted = true}};
  const auto files = makeJam(base);
  jam::MessageHeader header;
  ASSERT_EQ(jam::readMessageHeader(headerAt(files, 0), header), jam::HeaderRead::ok);
  EXPECT_EQ(header.sender, "Joe Sysop");
  EXPECT_EQ(header.receiver, "All");
  EXPECT_EQ(header.subject, "Welcome");
  EXPECT_TRUE(header.hasMsgid);
  EXPECT_EQ(header.msgid, "2:250/2 0000abcd");
  EXPECT_FALSE(header.hasReplyId);
  EXPECT_EQ(header.replyTo, 9u);
  EXPECT_EQ(header.reply1st, 4u);
  EXPECT_EQ(header.textOffset, 0u);
  // Nine characters and the carriage return. The second message's textOffset is 10 because the
  // texts lie back to back in the .jdt.
  EXPECT_EQ(header.textLength, 10u);
  EXPECT_FALSE(header.deleted());
  // size() covers the fixed part and the subfields together, which is the distance to the next
  // header.
  EXPECT_EQ(header.size(), jam::indexRecord(files.jdx, 1).headerOffset - 1024u);

  // The format reader returns a deleted message like any other and only flags it; leaving it out
  // is up to the caller.
  ASSERT_EQ(jam::readMessageHeader(headerAt(files, 1), header), jam::HeaderRead::ok);
  EXPECT_TRUE(header.deleted());
  EXPECT_TRUE(header.hasReplyId);
  EXPECT_EQ(header.replyId, "2:250/2 abcd");
  EXPECT_EQ(header.textOffset, 10u);
}

// A header whose subfields take exactly `length` bytes.
std::vector<std::uint8_t> headerWithSubfields(std::size_t length) {
  JamMessage m{.from = "Joe", .to = "All", .subject = "S", .extra = {}};
  // Comes to 39 bytes, so a length of 150 gets 111 bytes of padding. A length below 39 would wrap
  // the unsigned subtraction.
  const std::size_t fixed = 3 * 8 + 3 + 3 + 1 + 8;  // three names and the padding field's head
  m.extra = {{2000, std::string(length - fixed, 'k')}};
  JamBase base;
  base.messages = {m};
  auto bytes = makeJam(base).jhr;
  // Drops the fixed header, leaving the single message header, which ends with the file.
  return {bytes.begin() + 1024, bytes.end()};
}

TEST(JamFormatTest, DamagedHeadersAreToldApartAndNeverReadPast) {
  using jam::HeaderRead;
  // Every cut of a whole header is "cut", and read only within its bytes.
  const auto whole = headerWithSubfields(60);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // Each cut gets a vector of its own, so a read past it leaves the vector's bounds instead of
    // landing in the rest of the whole header.
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(size));
    jam::MessageHeader header;
    EXPECT_EQ(jam::readMessageHeader(cut, header), HeaderRead::cut) << size;
  }
  struct Case {
    std::string label;
    std::size_t subfields;       // the real length of its subfields
    std::uint32_t subfieldLen;   // as stored
    std::size_t extraAfter = 0;  // bytes of the file after the header
    HeaderRead read;
    std::uint32_t used = 0;      // the length taken
  };
  // A stored length that fits the file is taken as it stands. Otherwise it counts as sign-extended
  // only if the upper three bytes are 0xFF, the low byte is at least 128, and the subfields end
  // exactly there. 0xFFFFFF96 gives 150 and fits; 0xFFFFFF90 gives 144, which fails both for
  // subfields ending at 140 and for those ending at 150. In the second case the 40 zero bytes that
  // follow amount to five empty 8-byte subfield heads, so 100 is a valid length.
  const Case cases[] = {
      {"as written", 150, 150, 0, HeaderRead::ok, 150},
      {"a longer length takes in what follows", 60, 100, 40, HeaderRead::ok, 100},
      {"a subfield runs past the length", 150, 100, 0, HeaderRead::subfieldsOverrun},
      {"150 stored sign-extended", 150, 0xFFFFFF96u, 0, HeaderRead::signExtended, 150},
      {"sign-extended, more headers after it", 150, 0xFFFFFF96u, 500, HeaderRead::signExtended,
       150},
      {"255 stored sign-extended", 255, 0xFFFFFFFFu, 0, HeaderRead::signExtended, 255},
      {"128, the least, stored sign-extended", 128, 0xFFFFFF80u, 0, HeaderRead::signExtended,
       128},
      {"subfields that end 4 bytes short of the low byte", 140, 0xFFFFFF90u, 4, HeaderRead::cut},
      {"the low byte does not end the subfields", 150, 0xFFFFFF90u, 200, HeaderRead::cut},
      {"the low byte runs past the file", 150, 0xFFFFFF9Fu, 0, HeaderRead::cut},
      {"a low byte below 128 is no sign extension", 60, 0xFFFFFF3Cu, 0, HeaderRead::cut},
      {"other high bytes", 150, 0xFFFE0096u, 0, HeaderRead::cut},
      {"a length past the file", 60, 61, 0, HeaderRead::cut},
  };
  for (const Case& c : cases) {
    auto bytes = headerWithSubfields(c.subfields);
    jam::store32(bytes.data() + jam::at::kSubfieldLen, c.subfieldLen);
    // The zero bytes stand for whatever follows the header in the file; only the stored length
    // decides whether they are taken in.
    bytes.resize(bytes.size() + c.extraAfter, 0);
    jam::MessageHeader header;
    EXPECT_EQ(jam::readMessageHeader(bytes, header), c.read) << c.label;
    // After the other results the contents of header are not checked.
    if (c.read == HeaderRead::ok || c.read == HeaderRead::signExtended) {
      EXPECT_EQ(header.subfieldLength, c.used) << c.label;
      EXPECT_EQ(header.sender, "Joe") << c.label;
    }
  }
  auto unsigned_ = headerWithSubfields(60);
  unsigned_[0] = 'X';
  jam::MessageHeader header;
  EXPECT_EQ(jam::readMessageHeader(unsigned_, header), HeaderRead::badSignature);
}

// An Offset or TxtLen of 128 to 255 stored sign-extended is its low byte;
// any other word is taken as it stands.
TEST(JamFormatTest, TextWordsStoredSignExtendedAreTheirLowByte) {
  struct Case {
    std::string label;
    std::uint32_t stored, read;
    bool signExtended;
  };
  // 0xFFFFFF90 has the low byte 0x90, 144. 0xFFFFFF7F ends in 127, which sign extension would have
  // left without the high bytes, so it stays whole. 0x190 is 400, or 144 + 256, and nothing in the
  // word marks it as wrong.
  const Case cases[] = {
      {"144 stored sign-extended", 0xFFFFFF90u, 144, true},
      {"128, the least", 0xFFFFFF80u, 128, true},
      {"255, the most", 0xFFFFFFFFu, 255, true},
      {"a word below the sign-extended range", 0xFFFFFF7Fu, 0xFFFFFF7Fu, false},
      {"a larger value that lost 256 cannot be told apart", 0x190u, 0x190u, false},
      {"144 as written", 144, 144, false},
  };
  for (const std::size_t field : {jam::at::kTextOffset, jam::at::kTextLength}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label + (field == jam::at::kTextOffset ? " (Offset)" : " (TxtLen)"));
      auto bytes = headerWithSubfields(60);
      // Distinct values for both words, one of which is then overwritten. The other must come back
      // unchanged, which would show the two fields being mixed up.
      jam::store32(bytes.data() + jam::at::kTextOffset, 7);
      jam::store32(bytes.data() + jam::at::kTextLength, 9);
      jam::store32(bytes.data() + field, c.stored);
      jam::MessageHeader header;
      // Plain ok even when a text word was repaired: HeaderRead::signExtended concerns
      // SubfieldLen, and the text words have a flag of their own.
      ASSERT_EQ(jam::readMessageHeader(bytes, header), jam::HeaderRead::ok);
      EXPECT_EQ(field == jam::at::kTextOffset ? header.textOffset : header.textLength, c.read);
      EXPECT_EQ(field == jam::at::kTextOffset ? header.textLength : header.textOffset,
                field == jam::at::kTextOffset ? 9u : 7u);
      EXPECT_EQ(header.textSignExtended, c.signExtended);
      EXPECT_EQ(header.sender, "Joe");
    }
  }
}

}  // namespace
