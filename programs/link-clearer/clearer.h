// The link-clearer run: sets both link words of every message to zero.
#pragma once

#include "msgarea.h"
#include "program_start.h"

namespace clearer {

// `arguments` leaves out the program name. Returns the exit code.
int runLinkClearer(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace clearer
