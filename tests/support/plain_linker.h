// A deliberately literal quote-linker for comparisons: the scan reads 512
// bytes a message into a list built by insertSummary, every reply walks back
// through the list testing each candidate by reading its file again, and the
// write-back rewrites the headers. Slow on purpose; test and bench code only.
#pragma once

#include <span>
#include <string_view>

#include "host.h"

namespace testsupport {

int runPlainLinker(msgarea::Host& host,
                   std::span<const std::string_view> arguments);

}  // namespace testsupport
