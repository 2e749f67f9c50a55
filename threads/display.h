// Names and subjects as a terminal shows them: decoded by the message's
// code page, with nothing that could steer the terminal, and cut to a width.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host.h"

namespace threads {

// The character set a message's kludge lines name (^ACHRS: or ^ACHARSET:
// at the start of a line of the text), or "" when none does.
std::string kludgeCharset(std::span<const std::uint8_t> text);

// A header field (up to its NUL or `width`) as text for standard output:
// UTF-8 when the host shows UTF-8, plain ASCII otherwise. Bytes from 0x80
// up are decoded by `charset` when the host knows it, by code page 437
// when it does not or none is named; control characters become '?'.
std::string showField(msgarea::Host& host, const std::string& charset,
                      const std::uint8_t* field, std::size_t width);

// How many columns UTF-8 text takes: one a character.
std::size_t columnsOf(std::string_view text);

// The first `columns` characters of UTF-8 text.
std::string_view firstColumns(std::string_view text, std::size_t columns);

}  // namespace threads
