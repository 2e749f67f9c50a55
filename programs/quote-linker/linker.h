// The quote-linker run, from the command line to the exit code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "msgarea.h"
#include "program_start.h"

namespace linker {

// The first word of the area's "lastread" file, or 0 when it cannot be used.
std::int16_t readLastRead(msgarea::Area& area,
                          std::span<std::uint8_t> workBuffer);

// `arguments` leaves out the program name. Returns the exit code.
int runQuoteLinker(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace linker
