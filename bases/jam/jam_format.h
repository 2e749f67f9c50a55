// The JAM message base format: the fixed header of the .jhr, the .jdx
// records, and the message headers with their subfields, read from bytes
// with every length checked against the bytes there are. No host calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "little_endian.h"

namespace jam {

inline constexpr std::size_t kFixedHeaderSize = 1024;
inline constexpr std::size_t kMessageHeaderSize = 76;
inline constexpr std::size_t kIndexRecordSize = 8;
inline constexpr std::size_t kSubfieldHeaderSize = 8;
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // an empty .jdx word
inline constexpr std::uint32_t kDeleted = 0x80000000u;

// Offsets of the fields a linker reads or writes.
namespace at {
inline constexpr std::size_t kModCounter = 8;   // in the fixed header
inline constexpr std::size_t kBaseMsgNum = 20;  // in the fixed header
inline constexpr std::size_t kSubfieldLen = 8;
inline constexpr std::size_t kReplyTo = 24;
inline constexpr std::size_t kReply1st = 28;
inline constexpr std::size_t kReplyNext = 32;
inline constexpr std::size_t kDateWritten = 36;
inline constexpr std::size_t kMessageNumber = 48;
inline constexpr std::size_t kAttribute = 52;
inline constexpr std::size_t kTextOffset = 60;
inline constexpr std::size_t kTextLength = 64;
}  // namespace at

// Subfield ids.
namespace field {
inline constexpr std::uint16_t kSender = 2;
inline constexpr std::uint16_t kReceiver = 3;
inline constexpr std::uint16_t kMsgid = 4;
inline constexpr std::uint16_t kReplyId = 5;
inline constexpr std::uint16_t kSubject = 6;
inline constexpr std::uint16_t kKludge = 2000;  // an FTS kludge line, without its ^A
}  // namespace field

using msgarea::load16;
using msgarea::load32;
using msgarea::store32;

struct FixedHeader {
  std::uint32_t modCounter = 0;
  std::uint32_t baseMsgNum = 0;
};

// The fixed header at the start of a .jhr; none when the bytes are fewer
// than 1024 or the signature is not "JAM\0".
std::optional<FixedHeader> readFixedHeader(std::span<const std::uint8_t> bytes);

struct IndexRecord {
  std::uint32_t toCrc = kNone;
  std::uint32_t headerOffset = kNone;
  // Both words all ones: the record stands for no message.
  bool empty() const { return toCrc == kNone && headerOffset == kNone; }
};

// Record `i` of a .jdx held in `bytes`, which must hold it whole.
IndexRecord indexRecord(std::span<const std::uint8_t> bytes, std::size_t i);

// How a message header read.
enum class HeaderRead {
  ok,
  // SubfieldLen as a writer that sign-extended a length of 128 to 255
  // stored it (0xFFFFFF80 to 0xFFFFFFFF), its low byte the real length.
  signExtended,
  cut,               // the bytes end inside the fixed part or the subfields
  badSignature,      // no "JAM\0" where the header should begin
  subfieldsOverrun,  // a subfield runs past the header's subfields
};

// What the linkers take from a message header. The texts are views into
// the bytes it was read from.
struct MessageHeader {
  std::uint32_t subfieldLength = 0;  // as read: the low byte when sign-extended
  std::uint32_t replyTo = 0, reply1st = 0, replyNext = 0;
  std::uint32_t attribute = 0;
  std::uint32_t dateWritten = 0;  // seconds since 1970, 0 for none
  // Each as read: the low byte when stored sign-extended.
  std::uint32_t textOffset = 0, textLength = 0;
  bool textSignExtended = false;  // Offset or TxtLen stored sign-extended
  std::string_view sender, receiver, subject, msgid, replyId;
  bool hasMsgid = false, hasReplyId = false;
  // The first kludge subfield that names the character set ("CHRS: ..." or
  // "CHARSET: ..."), empty when none does.
  std::string_view charsetKludge;

  bool deleted() const { return (attribute & kDeleted) != 0; }
  // The bytes of the header: its fixed part and its subfields.
  std::size_t size() const { return kMessageHeaderSize + subfieldLength; }
};

// A DateWritten as *.MSG headers write a date, into `text`: "25 Dec 26
// 12:00:00" (two spaces before the time), the year in two digits; "" for 0,
// which names no date.
void dateText(std::uint32_t secondsSince1970, std::string& text);

// Reads the message header at the start of `bytes`, which run to the end of
// the .jhr or at least past the header. The first of each subfield counts.
// An Offset or TxtLen of 0xFFFFFF80 to 0xFFFFFFFF is a length of 128 to
// 255 stored sign-extended, as a writer that sign-extends each byte leaves
// it: taken by its low byte. (That writer takes 256 off a larger value
// whose low byte is 128 or more, which cannot be told apart.)
HeaderRead readMessageHeader(std::span<const std::uint8_t> bytes, MessageHeader& header);

}  // namespace jam
