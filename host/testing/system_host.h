// The real host of this build, for tests that run a program in-process on
// the system's own file system.
#pragma once

#ifdef _WIN32
#include "windows_host.h"
namespace msgarea {
using SystemHost = WindowsHost;
}
#else
#include "posix_host.h"
namespace msgarea {
using SystemHost = PosixHost;
}
#endif
