// msg-threads: prints the reply trees of an area as its link words describe
// them. Reads headers only and changes nothing.
#pragma once

#include "msgarea.h"
#include "program_start.h"

namespace threads {

// `arguments` leaves out the program name. Returns the exit code.
int runMessageThreads(msgarea::Host& host, msgarea::Arguments arguments);

}  // namespace threads
