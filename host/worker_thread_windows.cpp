/*
 * Starts one worker at a time on a Windows thread of fixed stack reservation; join waits for it
 * and closes its handle, after which the object can be started again.
 */
#include <windows.h>

#include <cstddef>

#include "worker_thread.h"

namespace msgarea {

namespace {

// Reserved, not committed: the system commits pages as the stack grows.
constexpr std::size_t kStackSize = 1u << 20;

DWORD WINAPI run(void* entry) {
  const auto* called = static_cast<const WorkerThread::Entry*>(entry);
  called->function(called->argument);
  return 0;
}

}  // namespace

bool WorkerThread::start(void (*entry)(void*), void* argument) {
  if (running_) return false;
  // Kept in the object, not in a local, since the new thread may read it after start has returned.
  entry_ = {entry, argument};
  HANDLE thread = CreateThread(nullptr, kStackSize, run, &entry_,
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  native_ = reinterpret_cast<std::uintptr_t>(thread);
  running_ = true;
  return true;
}

void WorkerThread::join() {
  if (!running_) return;
  HANDLE thread = reinterpret_cast<HANDLE>(native_);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  running_ = false;
}

}  // namespace msgarea
