#include "worker_count.h"

#include <algorithm>
#include <cstdlib>

#include "ordered_work.h"

namespace msgarea {

unsigned workerCount(std::size_t files, unsigned cores) {
  constexpr unsigned kDefaultWorkers = 8;  // 12 and 16 gained nothing on 15 cores
  // Below this many files threads gained nothing on 2 cores (500 files:
  // even; 200: slower); at 1,000 they gain on 2 cores and on 15.
  constexpr std::size_t kSmallestParallel = 1000;
  if (const char* jobs = std::getenv("MSGLINKS_JOBS")) {
    char* end = nullptr;
    const long value = std::strtol(jobs, &end, 10);
    if (end != jobs && *end == '\0' && value >= 1)
      return static_cast<unsigned>(std::min<long>(value, kMostWorkers));
  }
  if (files < kSmallestParallel) return 1;
  return std::clamp(cores, 1u, kDefaultWorkers);
}

}  // namespace msgarea
