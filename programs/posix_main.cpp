#include "program_main.h"

#include <malloc.h>
#include <sys/resource.h>

#include "memory_reserve.h"
#include "posix_host.h"

namespace msgarea {

int runOnHost(int argc, char** argv, Program program) {
  // Under a limit on address space, each worker thread's own malloc arena
  // (64 MiB of address space reserved at once) could take what the rest of
  // the run needs: then all threads share one.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, 1);
  MemoryReserve reserve;
  PosixHost host;
  // Without the reserve an allocation failure could not even be thrown;
  // the run then stops at its first allocation, which reports it.
  if (!reserve.held()) host.failAllocations();
  const auto count = static_cast<std::size_t>(argc > 0 ? argc - 1 : 0);
  return program(host, Arguments(argv + 1, count));
}

}  // namespace msgarea
