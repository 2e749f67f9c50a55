#include "memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace msgarea {

namespace {

// Enough for the exception object and what unwinding takes.
constexpr std::size_t kReserveSize = 16 * 1024;
// Atomic: allocations may fail on several threads at once.
std::atomic<void*> reserve{nullptr};
std::new_handler previous = nullptr;

void onNoMemory() {
  std::free(reserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() {
  // Without a reserve (no memory even for it) a failure throws as usual.
  reserve = std::malloc(kReserveSize);
  previous = std::set_new_handler(onNoMemory);
}

bool MemoryReserve::held() const { return reserve != nullptr; }

MemoryReserve::~MemoryReserve() {
  std::set_new_handler(previous);
  std::free(reserve.exchange(nullptr));
}

}  // namespace msgarea
