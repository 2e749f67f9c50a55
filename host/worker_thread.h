// A thread for the I/O and matching workers. Its stack is small, of a fixed
// size, and given back when the thread is joined: on a host with a limit on
// memory or address space, threads that have done their work leave nothing
// behind that the rest of the run would miss.
#pragma once

#include <cstdint>

namespace msgarea {

class WorkerThread {
 public:
  WorkerThread() = default;
  ~WorkerThread() { join(); }
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Runs `work()` on a new thread; false when no thread, or no stack for
  // it, can be had. `work` must outlive the thread and must not throw.
  template <typename Work>
  bool start(Work& work) {
    return start(&call<Work>, &work);
  }
  // Waits for the thread to end, if one was started, and frees its stack.
  void join();

  // What the new thread calls.
  struct Entry {
    void (*function)(void*);
    void* argument;
  };

 private:
  template <typename Work>
  static void call(void* work) {
    (*static_cast<Work*>(work))();
  }
  bool start(void (*entry)(void*), void* argument);

  bool running_ = false;
  std::uintptr_t native_ = 0;  // the host's thread, while one runs
  void* stack_ = nullptr;
  Entry entry_{};
};

}  // namespace msgarea
