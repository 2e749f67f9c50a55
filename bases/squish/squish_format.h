// The Squish message base format: the header of the .sqd, its frames with
// their message headers and control information, and the .sqi records,
// read from bytes with every length checked against the bytes there are.
// No host calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "little_endian.h"

namespace squish {

inline constexpr std::size_t kBaseHeaderSize = 256;
inline constexpr std::size_t kFrameHeaderSize = 28;  // the only size this reads
inline constexpr std::size_t kMessageHeaderSize = 238;
inline constexpr std::size_t kIndexRecordSize = 12;
inline constexpr std::uint32_t kFrameId = 0xAFAE4453u;
inline constexpr std::size_t kReplies = 9;  // UMSGIDs a message header lists
inline constexpr std::uint32_t kUmsgidValid = 0x00020000u;

// Offsets of the fields a linker reads or writes.
namespace at {
inline constexpr std::size_t kFrameHeaderLength = 130;  // sz_sqhdr, in the base header
// In a frame header.
inline constexpr std::size_t kFrameLength = 12;
inline constexpr std::size_t kMessageLength = 16;
inline constexpr std::size_t kControlLength = 20;
inline constexpr std::size_t kFrameType = 24;
// In a message header, which follows its frame header.
inline constexpr std::size_t kAttr = 0;
inline constexpr std::size_t kFrom = 4;
inline constexpr std::size_t kTo = 40;
inline constexpr std::size_t kSubject = 76;
inline constexpr std::size_t kReplyTo = 174;
inline constexpr std::size_t kReplyList = 178;
inline constexpr std::size_t kUmsgid = 214;
inline constexpr std::size_t kDate = 218;  // the date as text, FTS-0001's
}  // namespace at

enum class FrameType : std::uint16_t { normal = 0, free = 1, lzss = 2, update = 3 };

using msgarea::load16;
using msgarea::load32;
using msgarea::store32;

struct BaseHeader {
  std::uint32_t numMsgs = 0;
  std::uint16_t frameHeaderLength = 0;  // sz_sqhdr: 28 for version one
};

// The header at the start of a .sqd; none when the bytes are fewer than
// 256.
std::optional<BaseHeader> readBaseHeader(std::span<const std::uint8_t> bytes);

struct IndexRecord {
  std::uint32_t offset = 0, umsgid = 0, hash = 0;
  // An offset of 0 or a UMSGID of all ones: the record stands for no message.
  bool empty() const { return offset == 0 || umsgid == 0xFFFFFFFFu; }
};

// Record `i` of a .sqi held in `bytes`, which must hold it whole.
IndexRecord indexRecord(std::span<const std::uint8_t> bytes, std::size_t i);

// How a frame header read.
enum class FrameRead {
  ok,
  cut,             // fewer bytes than a frame header
  badId,           // no frame id where the frame should begin
  lengthsOverrun,  // msg_len past frm_len, or a normal frame's header and
                   // control information past msg_len
};

// What the linkers take from a frame: its header's lengths and type, and
// for a normal frame its message header and control information. The
// texts are views into the bytes it was read from.
struct Frame {
  std::uint32_t frameLength = 0, messageLength = 0, controlLength = 0;
  std::uint16_t type = 0;
  std::uint32_t attr = 0;
  std::string_view sender, receiver, subject;  // each up to its first NUL
  std::string_view date;                       // "25 Dec 26  12:00:00", up to its NUL
  std::uint32_t replyTo = 0;
  std::array<std::uint32_t, kReplies> replies{};
  std::uint32_t umsgid = 0;
  std::string_view msgid, replyId;  // the values of the first MSGID and REPLY
  bool hasMsgid = false, hasReplyId = false;
  // The first control line that names the character set ("CHRS: ..." or
  // "CHARSET: ..."), empty when none does.
  std::string_view charsetKludge;

  // Where the body starts, from the frame's start, and how long it is.
  std::size_t bodyOffset() const {
    return kFrameHeaderSize + kMessageHeaderSize + controlLength;
  }
  std::size_t bodyLength() const {
    return messageLength - kMessageHeaderSize - controlLength;
  }
};

// Reads the frame header at the start of `bytes`: its lengths and type.
FrameRead readFrameHeader(std::span<const std::uint8_t> bytes, Frame& frame);

// The bytes of a normal frame a reader needs before its body: the frame
// header, the message header and the control information.
inline std::size_t headSize(const Frame& frame) { return frame.bodyOffset(); }

// Reads the message header and control information of a normal frame
// whose header `frame` holds, from `bytes`, which hold its head whole
// (headSize(frame) bytes from the frame's start).
void readMessageHeader(std::span<const std::uint8_t> bytes, Frame& frame);

// The hash of a To: name that .sqi records keep (A to Z lowered).
std::uint32_t nameHash(std::string_view name);

}  // namespace squish
