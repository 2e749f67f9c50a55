/*
 * Turns bytes already in memory into the base header, index records and frames. A frame takes two
 * steps: `readFrameHeader` checks the id and lengths, from which `headSize` follows, and
 * `readMessageHeader` then takes the fields and control lines from a head of that size without
 * checking it again.
 */
#include "squish_format.h"

#include <algorithm>

namespace squish {

namespace {

// The search stops at the field's width, so a text that fills its field without a NUL comes out
// whole and does not run into the next field.
std::string_view text(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  const char* begin = reinterpret_cast<const char*>(bytes.data()) + at;
  return {begin, static_cast<std::size_t>(std::find(begin, begin + width, '\0') - begin)};
}

}  // namespace

std::optional<BaseHeader> readBaseHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBaseHeaderSize) return std::nullopt;
  BaseHeader header;
  header.numMsgs = load32(bytes.data() + 4);
  header.frameHeaderLength = load16(bytes.data() + at::kFrameHeaderLength);
  return header;
}

// Record 2 starts at byte 24. Nothing checks `i`, so the caller must keep it within the records
// held.
IndexRecord indexRecord(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t* record = bytes.data() + i * kIndexRecordSize;
  return {load32(record), load32(record + 4), load32(record + 8)};
}

FrameRead readFrameHeader(std::span<const std::uint8_t> bytes, Frame& frame) {
  if (bytes.size() < kFrameHeaderSize) return FrameRead::cut;
  if (load32(bytes.data()) != kFrameId) return FrameRead::badId;
  frame.frameLength = load32(bytes.data() + at::kFrameLength);
  frame.messageLength = load32(bytes.data() + at::kMessageLength);
  frame.controlLength = load32(bytes.data() + at::kControlLength);
  frame.type = load16(bytes.data() + at::kFrameType);
  if (frame.messageLength > frame.frameLength) return FrameRead::lengthsOverrun;
  // The minimum is tested first so that the subtraction cannot wrap. A `messageLength` of 300
  // leaves 62 bytes: a `controlLength` of 62 passes, 63 does not. Other types skip this test, so
  // their control length stays unchecked.
  if (frame.type == static_cast<std::uint16_t>(FrameType::normal) &&
      (frame.messageLength < kMessageHeaderSize ||
       frame.controlLength > frame.messageLength - kMessageHeaderSize))
    return FrameRead::lengthsOverrun;
  return FrameRead::ok;
}

void readMessageHeader(std::span<const std::uint8_t> bytes, Frame& frame) {
  const std::span<const std::uint8_t> header = bytes.subspan(kFrameHeaderSize, kMessageHeaderSize);
  frame.attr = load32(header.data() + at::kAttr);
  frame.sender = text(header, at::kFrom, 36);
  frame.receiver = text(header, at::kTo, 36);
  frame.subject = text(header, at::kSubject, 72);
  frame.date = text(header, at::kDate, 20);
  frame.replyTo = load32(header.data() + at::kReplyTo);
  for (std::size_t r = 0; r < kReplies; ++r)
    frame.replies[r] = load32(header.data() + at::kReplyList + 4 * r);
  frame.umsgid = load32(header.data() + at::kUmsgid);

  // Control lines begin with 0x01; each ends at the next 0x01, a CR, an
  // LF or a NUL, and a NUL ends them all.
  frame.hasMsgid = frame.hasReplyId = false;
  frame.msgid = frame.replyId = frame.charsetKludge = {};
  std::string_view control(
      reinterpret_cast<const char*>(bytes.data()) + kFrameHeaderSize + kMessageHeaderSize,
      frame.controlLength);
  control = control.substr(0, control.find('\0'));
  for (std::size_t start = control.find('\x01'); start != std::string_view::npos;
       start = control.find('\x01', start + 1)) {
    const std::size_t end = control.find_first_of("\x01\r\n", start + 1);
    const std::string_view line =
        control.substr(start + 1, (end == std::string_view::npos ? control.size() : end) - start - 1);
    // The flag, not the text, marks the first MSGID, so an empty one still counts. The value keeps
    // any space after the colon.
    if (!frame.hasMsgid && line.starts_with("MSGID:")) {
      frame.msgid = line.substr(6);
      frame.hasMsgid = true;
    } else if (!frame.hasReplyId && line.starts_with("REPLY:")) {
      frame.replyId = line.substr(6);
      frame.hasReplyId = true;
    } else if (frame.charsetKludge.empty() &&
               (line.starts_with("CHRS:") || line.starts_with("CHARSET:"))) {
      frame.charsetKludge = line;
    }
    if (end == std::string_view::npos) break;
    // The loop searches from `start + 1`, which is then `end` itself, where the next line's 0x01
    // may stand. Starting from `end` would skip a line that follows directly.
    start = end - 1;
  }
}

std::uint32_t nameHash(std::string_view name) {
  std::uint32_t hash = 0;
  for (const char c : name) {
    // Without the cast a byte from 0x80 up could be added as a negative number where char is
    // signed. "AB" gives 97 * 16 + 98 = 1650.
    const auto ch = static_cast<unsigned char>(c);
    hash = (hash << 4) + (ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    const std::uint32_t g = hash & 0xF0000000u;
    // The next shift would push the top four bits out, so they are first merged into bits 4 to 7.
    if (g != 0) {
      hash |= g >> 24;
      hash |= g;
    }
  }
  return hash & 0x7FFFFFFFu;
}

}  // namespace squish
