// The lines every run prints: the error lines on standard output and the
// line on standard error that says which file one is about.
#pragma once

#include <string>
#include <string_view>

#include "host.h"

namespace msgarea {

// The texts of the error lines. The spellings are the system's own, kept as
// its users and their scripts have always seen them.
namespace errors {
inline constexpr std::string_view kNeedPath = "Need path arguement";
inline constexpr std::string_view kNoMemory = "Insufficient Memory";
inline constexpr std::string_view kNoMessage = "No message in that path";
inline constexpr std::string_view kFileOpen = "File Open";
inline constexpr std::string_view kTooSmall = "Message too small.";
inline constexpr std::string_view kDiskWrite = "Disk Write.";
inline constexpr std::string_view kBadSecond = "Invalid second arguement";
inline constexpr std::string_view kLastReadSmall = "Lastread too small.";
}  // namespace errors

// Writes one error line to the standard output stream. Allocates nothing,
// so that it works when memory has run out.
void reportError(Host& host, std::string_view text);

// "FILE: WHAT" on standard error.
void diagnose(Host& host, const std::string& file, std::string_view what);

}  // namespace msgarea
