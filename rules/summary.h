// What the linker keeps of one message: its number, the initials of its
// author and addressee, its link words, and the start of its quotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "msgarea.h"

namespace linker {

inline constexpr std::uint16_t QUOTES = 2;

// Bytes read from each message: the summary looks at the first 512 of
// them, the matching at the first 1024.
inline constexpr std::size_t kSummaryReadSize = 512;
inline constexpr std::size_t kMessageReadSize = 1024;
// Header and the first 20 bytes of text, which are never searched.
inline constexpr std::size_t kTextSearchStart = 210;
inline constexpr std::size_t kQuoteLength = 30;

// Numbers and links are wide enough for a message base's; a *.MSG area's
// are 16-bit words.
struct MessageSummary {
  std::int32_t number;
  std::uint8_t fromInitials[3];
  std::uint8_t toInitials[3];
  std::int32_t replyTo;
  std::int32_t nextReply;
  std::uint16_t flags;
  char quote[40];
  // Bytes from offset 210 to the end of what was read of the first 1024,
  // kept for the matching so that no message is read twice.
  std::uint8_t* text;
  std::size_t textLength;
};

// Fills every field of `summary` but `number` and the kept text from the first bytes of a message file (at least 210 of them).
void summariseBytes(std::span<const std::uint8_t> bytes,
                    std::int16_t lastReadMark, MessageSummary& summary);

}  // namespace linker
