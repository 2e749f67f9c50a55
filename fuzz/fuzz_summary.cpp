// Fuzzes the summary of one message: the first four bytes give the message
// number and the last-read mark, the rest are the message's first bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

#include "summary.h"

namespace {

// Aborts rather than asserts, so the checks still hold in a build with NDEBUG.
void require(bool condition) {
  if (!condition) std::abort();
}

bool printable(std::uint8_t b) { return b >= 0x20 && b <= 0x7E; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The stem parser takes any name.
  msgarea::parseMessageNumber(
      std::string_view(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 24)));
  if (size < 4) return 0;
  const std::span<const std::uint8_t> bytes(data + 4, size - 4);
  if (bytes.size() < linker::kTextSearchStart) return 0;

  linker::MessageSummary summary{};
  // Filled with junk before the number is set, so a field that summariseBytes leaves unwritten
  // fails the checks below.
  std::memset(&summary, 0xAB, sizeof summary);
  // Low byte first and signed: FF FF gives -1, so negative numbers are tried too.
  summary.number = static_cast<std::int16_t>(data[0] | data[1] << 8);
  const auto mark = static_cast<std::int16_t>(data[2] | data[3] << 8);
  linker::summariseBytes(bytes, mark, summary);

  require(summary.fromInitials[0] == bytes[0]);
  require(summary.toInitials[0] == bytes[36]);
  require(summary.fromInitials[2] == 0 && summary.toInitials[2] == 0);
  require(summary.flags == 0 || summary.flags == linker::QUOTES);
  // Bounded by the array, so a quote without a terminator cannot take the scan past its end.
  std::size_t length = 0;
  while (length < sizeof summary.quote && summary.quote[length] != 0) ++length;
  require(length <= linker::kQuoteLength);
  // The whole tail must be zero, not just the terminator; leftover 0xAB would fail here.
  for (std::size_t i = length; i < sizeof summary.quote; ++i) require(summary.quote[i] == 0);
  for (std::size_t i = 0; i < length; ++i)
    require(printable(static_cast<std::uint8_t>(summary.quote[i])));
  require((summary.flags == linker::QUOTES) == (length > 0));
  if (length > 0) require(summary.quote[0] != ' ');
  // A mark of 0 turns this check off. With mark 5, message 5 must have no flag, and so no quote,
  // while message 6 may have one.
  if (mark != 0 && summary.number <= mark) require(summary.flags == 0);
  return 0;
}
