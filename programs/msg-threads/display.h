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

// As showField, but UTF-8 whatever standard output takes: for a page.
std::string utf8Field(msgarea::Host& host, const std::string& charset,
                      const std::uint8_t* field, std::size_t width);

// The columns a terminal gives a character: 0 for a combining mark or a
// zero-width character, 2 for a wide (East Asian, emoji) one, else 1.
int wcwidth(char32_t c);

// How many columns UTF-8 text takes on a terminal.
std::size_t columnsOf(std::string_view text);

// The longest start of UTF-8 text that fits in `columns`, marks that
// combine with its last character included. With `keepFirst`, never less
// than the first character with its marks, so that a name is not cut to
// nothing.
std::string_view firstColumns(std::string_view text, std::size_t columns,
                              bool keepFirst = false);

}  // namespace threads
