// The small area the sweeps run on: a dozen messages with links to set, a
// read-only one, 1.msg and lastread.
#pragma once

#include <string>

#include "memory_host.h"

namespace testsupport {

void fillSweepArea(msgarea::MemoryHost& host, const std::string& directory);

}  // namespace testsupport
