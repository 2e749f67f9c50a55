// msg-threads: prints the reply trees of an area as its link words describe
// them, or with --html writes them as one HTML page with each message's
// text. Changes nothing.
#pragma once

#include "msgarea.h"
#include "program_start.h"

namespace threads {

// `arguments` leaves out the program name. Returns the exit code.
int runMessageThreads(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace threads
