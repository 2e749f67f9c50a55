// Work on items 0..count-1 spread over a few threads, its results taken in
// item order on the calling thread, as if each item had been done and taken
// in turn.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace msgarea {

inline constexpr std::size_t kMostWorkers = 16;

// Calls `work(i, slot)` for the items on up to `workers` threads, never more
// than `window` items ahead of the one taken last, and `take(i, slot)` on
// the calling thread in item order; `slot` (below `window`) names the place
// item i's work keeps its result. `take` returning false ends the run: no
// later item is taken, and no new one is started. With one worker (or when
// no thread can be started) each item is done and taken in turn on the
// calling thread. `work` must not throw; what `take` throws is passed on
// once every thread has stopped.
template <typename Work, typename Take>
void runOrdered(std::size_t count, unsigned workers, std::size_t window, Work work, Take take) {
  const auto inTurn = [&](std::size_t from) {
    for (std::size_t i = from; i < count; ++i) {
      work(i, i % window);
      if (!take(i, i % window)) return;
    }
  };
  if (workers <= 1 || count <= 1) {
    inTurn(0);
    return;
  }
  std::mutex mutex;
  std::condition_variable roomCv, readyCv;
  std::size_t next = 0, taken = 0;
  bool stop = false;
  std::array<bool, 1024> ready{};  // by slot; window is at most its size
  // Threads sleep only when they must, and are woken only when they can go
  // on: a worker when the window has room, the taker when its item is done.
  unsigned sleepingWorkers = 0;
  bool takerSleeping = false;
  const auto worker = [&] {
    std::unique_lock lock(mutex);
    while (!stop && next < count) {
      if (next >= taken + window) {
        ++sleepingWorkers;
        roomCv.wait(lock);
        --sleepingWorkers;
        continue;
      }
      const std::size_t i = next++;
      lock.unlock();
      work(i, i % window);
      lock.lock();
      ready[i % window] = true;
      if (takerSleeping && i == taken) readyCv.notify_one();
    }
  };
  std::array<std::thread, kMostWorkers> threads;
  unsigned started = 0;
  for (; started < workers && started < kMostWorkers; ++started) {
    try {
      threads[started] = std::thread(worker);
    } catch (...) {
      break;  // no more threads to be had: those running will do
    }
  }
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    roomCv.notify_all();
    for (unsigned t = 0; t < started; ++t) threads[t].join();
  };
  if (started == 0) {
    inTurn(0);
    return;
  }
  try {
    for (std::size_t i = 0; i < count; ++i) {
      {
        std::unique_lock lock(mutex);
        while (!ready[i % window]) {
          takerSleeping = true;
          readyCv.wait(lock);
          takerSleeping = false;
        }
        ready[i % window] = false;
      }
      const bool goOn = take(i, i % window);
      bool wake = false;
      {
        std::lock_guard lock(mutex);
        taken = i + 1;
        wake = sleepingWorkers > 0;
      }
      if (wake) roomCv.notify_one();
      if (!goOn) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace msgarea
