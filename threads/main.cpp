#include <string_view>
#include <vector>

#include "posix_host.h"
#include "threads.h"

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  msgarea::PosixHost host;
  return threads::runMessageThreads(host, arguments);
}
