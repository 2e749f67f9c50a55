// reply-linker on a JAM base: the parents by the rules of *.MSG areas (the
// REPLY id first, the quote rule over each message's *.MSG-form image for
// the others), then every reply chain of the base made consistent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host.h"
#include "jam_base.h"

namespace replylinker {

// The first bytes of a message in *.MSG form, as the quote rule reads it:
// a 190-byte header holding the sender, the receiver and the subject (each
// cut to its field less a NUL), then the start of the text.
std::size_t messageImage(std::string_view sender, std::string_view receiver,
                         std::string_view subject, std::span<const std::uint8_t> text,
                         std::span<std::uint8_t, 1024> image);

// Links the base at `path`, open with its lock held. Returns the exit code.
int linkJamBase(msgarea::Host& host, jam::Base& base);

}  // namespace replylinker
