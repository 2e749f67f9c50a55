// What each program's main does on this host.
#pragma once

#include "host.h"
#include "msgarea.h"

namespace msgarea {

using Program = int (*)(Host& host, Arguments arguments);

// Runs `program` on the POSIX host with the arguments after the program
// name, read in place, and returns its exit code.
int runOnPosixHost(int argc, char** argv, Program program);

}  // namespace msgarea
