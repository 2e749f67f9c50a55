/*
 * Runs the quote linker and exits with its result.
 */
#include <string_view>
#include <vector>

#include "linker.h"
#include "posix_host.h"

int main(int argc, char** argv) {
  // Starts past argv[0], the program name; the views borrow argv's strings.
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  msgarea::PosixHost host;
  return linker::runQuoteLinker(host, arguments);
}
