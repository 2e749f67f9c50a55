// What each program's main does: the host of the build (POSIX or Windows)
// runs the program on the command line's arguments.
#pragma once

#include "host.h"
#include "program_start.h"

namespace msgarea {

using Program = int (*)(Host& host, Arguments arguments);

// Runs `program` on this system's host with the arguments after the program
// name and returns its exit code. On POSIX they are read in place; on
// Windows they are read as UTF-16 from the command line and carried as
// UTF-8.
int runOnHost(int argc, char** argv, Program program);

}  // namespace msgarea
