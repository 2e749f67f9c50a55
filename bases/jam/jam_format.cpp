/*
 * Decodes the byte layouts of a JAM base into plain structures, keeping no state between calls. An
 * index record gives the offset of a message header; the bytes from there go to readMessageHeader,
 * which loads the fixed words and hands the area behind them to readSubfields for the names,
 * subject and kludges. Those texts stay views into the caller's buffer, so the buffer must outlive
 * the MessageHeader or the texts be copied first. dateText stands apart and turns the stored
 * seconds into text.
 */
#include "jam_format.h"

#include <algorithm>

#include <chrono>

namespace jam {

namespace {

constexpr std::uint8_t kSignature[4] = {'J', 'A', 'M', 0};

bool signedAt(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == kSignature[0] && bytes[1] == kSignature[1] &&
         bytes[2] == kSignature[2] && bytes[3] == kSignature[3];
}

std::string_view textOf(std::span<const std::uint8_t> data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Walks the subfields in `fields`; false when one runs past their end, or,
// with `exact`, when they do not end exactly there.
bool readSubfields(std::span<const std::uint8_t> fields, bool exact, MessageHeader& header) {
  std::size_t at = 0;
  bool sender = false, receiver = false, subject = false;
  // `at` never passes the end, so the subtraction cannot wrap. Fewer than 8 bytes left cannot hold
  // another subfield header and end the walk.
  while (fields.size() - at >= kSubfieldHeaderSize) {
    const std::uint16_t id = static_cast<std::uint16_t>(fields[at] | fields[at + 1] << 8);
    const std::uint32_t length = load32(fields.data() + at + 4);
    at += kSubfieldHeaderSize;
    // Compared with what is left rather than by adding to `at`, since a sum with a huge length
    // could wrap where size_t has 32 bits.
    if (length > fields.size() - at) return false;
    const std::string_view data = textOf(fields.subspan(at, length));
    at += length;
    switch (id) {
      case field::kSender:
        // A flag, not an empty() test: a first subfield of length 0 still counts, and a later one
        // must not replace it.
        if (!sender) header.sender = data;
        sender = true;
        break;
      case field::kReceiver:
        if (!receiver) header.receiver = data;
        receiver = true;
        break;
      case field::kSubject:
        if (!subject) header.subject = data;
        subject = true;
        break;
      case field::kMsgid:
        if (!header.hasMsgid) header.msgid = data;
        header.hasMsgid = true;
        break;
      case field::kReplyId:
        if (!header.hasReplyId) header.replyId = data;
        header.hasReplyId = true;
        break;
      case field::kKludge:
        if (header.charsetKludge.empty() &&
            (data.starts_with("CHRS:") || data.starts_with("CHARSET:")))
          header.charsetKludge = data;
        break;
      default:
        break;
    }
  }
  // With `exact`, 1 to 7 stray bytes after the last subfield fail the walk; without it they are
  // ignored.
  return !exact || at == fields.size();
}

}  // namespace

std::optional<FixedHeader> readFixedHeader(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kFixedHeaderSize || !signedAt(bytes)) return std::nullopt;
  // Filled by position, so the order must stay that of FixedHeader's members.
  return FixedHeader{load32(bytes.data() + at::kModCounter),
                     load32(bytes.data() + at::kBaseMsgNum)};
}

IndexRecord indexRecord(std::span<const std::uint8_t> bytes, std::size_t i) {
  const std::uint8_t* record = bytes.data() + i * kIndexRecordSize;
  return {load32(record), load32(record + 4)};
}

// Example: 90061 is one day and 3661 seconds, giving "02 Jan 70  01:01:01".
void dateText(std::uint32_t secondsSince1970, std::string& text) {
  text.clear();
  if (secondsSince1970 == 0) return;
  using namespace std::chrono;
  const sys_seconds when{seconds(secondsSince1970)};
  const sys_days day = floor<days>(when);
  const year_month_day date(day);
  const hh_mm_ss time(when - day);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // "25 Dec 26  12:00:00", made in place: it is made for every message.
  char out[19];
  const auto two = [&](std::size_t at, long n) {
    out[at] = static_cast<char>('0' + n / 10 % 10);
    out[at + 1] = static_cast<char>('0' + n % 10);
  };
  two(0, static_cast<unsigned>(date.day()));
  out[2] = ' ';
  std::copy_n(kMonths[static_cast<unsigned>(date.month()) - 1], 3, out + 3);
  out[6] = ' ';
  two(7, static_cast<int>(date.year()) % 100);
  out[9] = out[10] = ' ';
  two(11, time.hours().count());
  out[13] = ':';
  two(14, time.minutes().count());
  out[16] = ':';
  two(17, time.seconds().count());
  // `out` has no terminating zero, so its length is passed.
  text.assign(out, sizeof out);
}

HeaderRead readMessageHeader(std::span<const std::uint8_t> bytes, MessageHeader& header) {
  header = MessageHeader{};
  // Fewer than 4 bytes cannot show a wrong signature, so they count as cut.
  if (!signedAt(bytes)) return bytes.size() < 4 ? HeaderRead::cut : HeaderRead::badSignature;
  if (bytes.size() < kMessageHeaderSize) return HeaderRead::cut;
  const std::uint8_t* fixed = bytes.data();
  header.replyTo = load32(fixed + at::kReplyTo);
  header.reply1st = load32(fixed + at::kReply1st);
  header.replyNext = load32(fixed + at::kReplyNext);
  header.attribute = load32(fixed + at::kAttribute);
  header.dateWritten = load32(fixed + at::kDateWritten);
  // Example: 0xFFFFFF90 becomes 0x90, 144, and sets the flag; 0xFFFFFF7F stays as it is.
  const auto lowByte = [&](std::uint32_t stored) {
    if (stored < 0xFFFFFF80u) return stored;
    header.textSignExtended = true;
    return stored & 0xFFu;
  };
  header.textOffset = lowByte(load32(fixed + at::kTextOffset));
  header.textLength = lowByte(load32(fixed + at::kTextLength));
  const std::uint32_t stored = load32(fixed + at::kSubfieldLen);
  const std::size_t room = bytes.size() - kMessageHeaderSize;
  // Only `stored` bytes are walked, as `bytes` may run on past this header.
  if (stored <= room) {
    header.subfieldLength = stored;
    return readSubfields(bytes.subspan(kMessageHeaderSize, stored), false, header)
               ? HeaderRead::ok
               : HeaderRead::subfieldsOverrun;
  }
  // A length of 128 to 255 stored sign-extended: taken by its low byte only
  // where the subfields then end exactly there, inside the file.
  const std::uint32_t low = stored & 0xFFu;
  // Example: 0xFFFFFF90 gives 144, tried if that many bytes follow the fixed part; 0xFFFFFF10 is
  // refused, its low byte having no sign bit to extend.
  if ((stored >> 8) == 0xFFFFFFu && low >= 0x80u && low <= room) {
    // Tried on a copy, so a failed walk leaves no half-read subfields in `header`.
    MessageHeader trial = header;
    trial.subfieldLength = low;
    if (readSubfields(bytes.subspan(kMessageHeaderSize, low), true, trial)) {
      header = trial;
      return HeaderRead::signExtended;
    }
  }
  return HeaderRead::cut;
}

}  // namespace jam
