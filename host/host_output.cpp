/*
 * Takes a width from the environment when it is 1 to 9999.
 */
#include "host_output.h"

#include <cstdlib>

namespace msgarea {

std::size_t columnsFromEnvironment() {
  const char* columns = std::getenv("COLUMNS");
  if (columns == nullptr) return 0;
  char* end = nullptr;
  const long value = std::strtol(columns, &end, 10);
  // "80x" stops at the x; an overflow yields LONG_MAX, also refused.
  if (end == columns || *end != '\0' || value <= 0 || value >= 10000) return 0;
  return static_cast<std::size_t>(value);
}

}  // namespace msgarea
