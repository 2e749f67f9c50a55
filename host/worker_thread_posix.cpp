#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

#include "worker_thread.h"

namespace msgarea {

namespace {

// Enough for the deepest worker (the key index, a file read); a sanitizer's
// frames are larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStackSize = 8u << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kStackSize = 8u << 20;
#else
constexpr std::size_t kStackSize = 1u << 20;
#endif
#else
constexpr std::size_t kStackSize = 1u << 20;
#endif

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

void* run(void* entry) {
  const auto* called = static_cast<const WorkerThread::Entry*>(entry);
  called->function(called->argument);
  return nullptr;
}

}  // namespace

bool WorkerThread::start(void (*entry)(void*), void* argument) {
  if (running_) return false;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // The stack with a guard page below it, so that running past its end
  // stops the program rather than writing over other memory.
  void* stack = mmap(nullptr, kStackSize + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return false;
  mprotect(stack, page, PROT_NONE);
  pthread_attr_t attributes;
  pthread_t thread{};
  bool started = false;
  if (pthread_attr_init(&attributes) == 0) {
    entry_ = {entry, argument};
    started =
        pthread_attr_setstack(&attributes, static_cast<char*>(stack) + page, kStackSize) == 0 &&
        pthread_create(&thread, &attributes, run, &entry_) == 0;
    pthread_attr_destroy(&attributes);
  }
  if (!started) {
    munmap(stack, kStackSize + page);
    return false;
  }
  native_ = static_cast<std::uintptr_t>(thread);
  stack_ = stack;
  running_ = true;
  return true;
}

void WorkerThread::join() {
  if (!running_) return;
  pthread_join(static_cast<pthread_t>(native_), nullptr);
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  munmap(stack_, kStackSize + page);
  running_ = false;
  stack_ = nullptr;
}

}  // namespace msgarea
