// How many threads the real hosts give a walk over an area's files.
#pragma once

#include <cstddef>

namespace msgarea {

// MSGLINKS_JOBS when it is a number from 1 (one file at a time) up, at most
// the pool's limit; otherwise `cores` (those the process may run on) up to
// 8, for an area large enough to gain from them, and 1 below that.
unsigned workerCount(std::size_t files, unsigned cores);

}  // namespace msgarea
