#include "summary.h"

#include <algorithm>
#include <cstring>

namespace linker {

namespace {

bool isPrintable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }
bool isVisible(std::uint8_t byte) { return byte >= 0x21 && byte <= 0x7E; }

// The first byte of the name, and the byte after its first space when the
// space comes before a NUL and before the end of the bytes.
void takeInitials(std::span<const std::uint8_t> bytes, std::size_t start,
                  std::uint8_t (&initials)[3]) {
  initials[0] = bytes[start];
  initials[1] = 0;
  initials[2] = 0;
  for (std::size_t i = start; i < bytes.size(); ++i) {
    if (bytes[i] == 0) break;
    if (bytes[i] == ' ') {
      if (i + 1 < bytes.size()) initials[1] = bytes[i + 1];
      break;
    }
  }
}

}  // namespace

void summariseBytes(std::span<const std::uint8_t> bytes,
                    std::int16_t lastReadMark, MessageSummary& summary) {
  const auto head = bytes.first(std::min(bytes.size(), kSummaryReadSize));
  takeInitials(head, msgarea::kFromUserNameOffset, summary.fromInitials);
  takeInitials(head, msgarea::kToUserNameOffset, summary.toInitials);
  summary.replyTo = msgarea::loadWord(head.data() + msgarea::kReplyToOffset);
  summary.nextReply =
      msgarea::loadWord(head.data() + msgarea::kNextReplyOffset);
  summary.flags = 0;
  std::memset(summary.quote, 0, sizeof summary.quote);

  // Messages up to the last-read mark can be quoted but are never replies.
  if (lastReadMark != 0 && summary.number <= lastReadMark) return;

  std::size_t at = kTextSearchStart;
  while (at < head.size() && head[at] != '>') ++at;
  if (at >= head.size()) return;
  ++at;
  while (at < head.size() && !isVisible(head[at])) ++at;
  // A marker with nothing visible after it is no quotation.
  if (at >= head.size()) return;
  summary.flags = QUOTES;
  for (std::size_t length = 0;
       length < kQuoteLength && at < head.size() && isPrintable(head[at]);
       ++length, ++at)
    summary.quote[length] = static_cast<char>(head[at]);
}

}  // namespace linker
