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

}  // namespace replylinker
