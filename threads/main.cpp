#include "threads.h"
#include "memory_reserve.h"
#include "posix_host.h"

int main(int argc, char** argv) {
  msgarea::MemoryReserve reserve;
  msgarea::PosixHost host;
  // The arguments after the program name, read in place.
  const auto count = static_cast<std::size_t>(argc > 0 ? argc - 1 : 0);
  return threads::runMessageThreads(host, msgarea::Arguments(argv + 1, count));
}
