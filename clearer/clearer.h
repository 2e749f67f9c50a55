// The link-clearer run: sets both link words of every message to zero.
#pragma once

#include <span>
#include <string_view>

#include "host.h"

namespace clearer {

// `arguments` leaves out the program name. Returns the exit code.
int runLinkClearer(msgarea::Host& host,
                   std::span<const std::string_view> arguments);

}  // namespace clearer
