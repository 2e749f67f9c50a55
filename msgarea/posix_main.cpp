#include "program_main.h"

#include "memory_reserve.h"
#include "posix_host.h"

namespace msgarea {

int runOnHost(int argc, char** argv, Program program) {
  MemoryReserve reserve;
  PosixHost host;
  // Without the reserve an allocation failure could not even be thrown;
  // the run then stops at its first allocation, which reports it.
  if (!reserve.held()) host.failAllocations();
  const auto count = static_cast<std::size_t>(argc > 0 ? argc - 1 : 0);
  return program(host, Arguments(argv + 1, count));
}

}  // namespace msgarea
