// The MSGID and REPLY kludges of a message: the id it carries and the id of
// the message it answers, each as a key that compares as the ids do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace replylinker {

// Bytes of a message file searched for kludge lines.
inline constexpr std::size_t kKludgeReadSize = 8 * 1024;

struct MessageIds {
  std::string msgid;  // empty without a MSGID kludge
  std::string reply;  // empty without a REPLY kludge
  bool hasReply = false;
};

// The key of an id "<origaddr> <serial>": the address with ASCII case
// folded (one in double quotes taken as written inside them, "" being a
// quote, with case folded too), runs of spaces as one, then the serial as
// a hexadecimal number of any length, leading zeros dropped (or, when it is
// no such number, its text with case folded).
std::string idKey(std::string_view value);

// The first MSGID and the first REPLY among the kludge lines (lines that
// begin with byte 0x01; lines end at CR, LF or NUL) of the message text,
// which starts at offset 190 of `file`. `wholeFile` tells that the file
// ends where the bytes do; otherwise a line that runs to the end of the
// bytes was cut by the read and is no kludge line.
MessageIds readIds(std::span<const std::uint8_t> file, bool wholeFile = true);

// The value ("CP866 2") of the first CHRS or CHARSET kludge line of the
// message text at offset 190 of `file`; empty without one.
std::string_view charsetKludge(std::span<const std::uint8_t> file);
// The value of a charset kludge as a base keeps it ("CHRS: CP866 2"), or
// of the value itself.
std::string_view charsetValue(std::string_view kludge);

// What the subject rule reads of the text at offset 190 of `file`: up to
// 834 bytes after the kludge lines it begins with, as much as a base gives
// of a text that keeps its kludges apart.
std::string_view ruleHead(std::span<const std::uint8_t> file);

}  // namespace replylinker
