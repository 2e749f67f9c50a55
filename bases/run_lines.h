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

// The exit codes of the programs.
namespace exits {
inline constexpr int kDone = 0;             // the run reached its end
inline constexpr int kOutputLost = 1;       // what was to be shown could not all be written
inline constexpr int kBadSecond = 2;        // a bad second argument
inline constexpr int kNoMessage = 2;        // no message file, nor one base of that name
inline constexpr int kArgumentCount = 3;    // a wrong number of arguments
inline constexpr int kNoSummaryMemory = 4;  // no memory for the messages' summaries
inline constexpr int kNoMemory = 5;         // no memory for the work buffer
inline constexpr int kBaseNotOpened = 6;    // a base that could not be opened and locked
inline constexpr int kListNotRead = 7;      // an area list or tag list that could not be read
inline constexpr int kSomeAreaFailed = 8;   // an area, a line or a tag of a list passed over
inline constexpr int kNotAllWritten = 9;    // reply-linker: some link words could not be written
inline constexpr int kInterrupted = 130;    // interrupted while writing back: all was written
}  // namespace exits

// Writes one error line to the standard output stream. Allocates nothing,
// so that it works when memory has run out.
void reportError(Host& host, std::string_view text);

// "FILE: WHAT" on standard error.
void diagnose(Host& host, const std::string& file, std::string_view what);

}  // namespace msgarea
