// msg-threads: prints the reply trees of an area as its link words describe
// them. Reads headers only and changes nothing.
#pragma once

#include <span>
#include <string_view>

#include "host.h"

namespace threads {

// `arguments` leaves out the program name. Returns the exit code.
int runMessageThreads(msgarea::Host& host,
                      std::span<const std::string_view> arguments);

}  // namespace threads
