// Work on items 0..count-1 spread over a few threads: in any order, or with
// its results taken in item order on the calling thread, as if each item had
// been done and taken in turn.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>

#include "worker_thread.h"

namespace msgarea {

inline constexpr std::size_t kMostWorkers = 16;

// Calls `work(i, slot)` for the items on up to `workers` threads, never more
// than `window` (at most 1024) items ahead of the one taken last, and
// `take(i, slot)` on the calling thread in item order; `slot` (below
// `window`) names the place item i's work keeps its result. `take` returning
// false ends the run: no later item is taken, and no new run of items (see
// below) is started. With one worker (or when no thread can be started) each
// item is done and taken in turn on the calling thread. `work` must not
// throw; what `take` throws is passed on once every thread has stopped.
//
// A worker claims a run of consecutive items at a time and the taker waits
// for whole runs, so that threads meet about once a run, not once an item:
// a wake-up costs more than opening and reading a small file.
template <typename Work, typename Take>
void runOrdered(std::size_t count, unsigned workers, std::size_t window, Work work, Take take) {
  const auto inTurn = [&] {
    for (std::size_t i = 0; i < count; ++i) {
      work(i, i % window);
      if (!take(i, i % window)) return;
    }
  };
  workers = std::min<unsigned>(workers, kMostWorkers);
  if (workers <= 1 || count <= 1) {
    inTurn();
    return;
  }
  // Two runs a worker fit in the window, so that none waits for the taker
  // while the taker works through a run; fewer items than that are shared
  // out, a run for each worker, not left to the first worker to claim them.
  const std::size_t run = std::clamp<std::size_t>(
      std::min<std::size_t>(window / (2 * workers), (count + workers - 1) / workers), 1, 32);
  const std::size_t runsInWindow = window / run;
  const std::size_t runs = (count + run - 1) / run;
  std::mutex mutex;
  std::condition_variable roomCv, readyCv;
  std::size_t nextRun = 0, runsTaken = 0;
  bool stop = false;
  std::array<std::size_t, 1024> doneRun{};  // run r + 1, by r % runsInWindow
  // Threads sleep only when they must, and are woken only when they can go
  // on: a worker when the window has room, the taker when its run is done.
  unsigned sleepingWorkers = 0;
  bool takerSleeping = false;
  auto worker = [&] {
    std::unique_lock lock(mutex);
    while (!stop && nextRun < runs) {
      if (nextRun >= runsTaken + runsInWindow) {
        ++sleepingWorkers;
        roomCv.wait(lock);
        --sleepingWorkers;
        continue;
      }
      const std::size_t r = nextRun++;
      lock.unlock();
      for (std::size_t i = r * run; i < std::min(count, (r + 1) * run); ++i)
        work(i, i % (run * runsInWindow));
      lock.lock();
      doneRun[r % runsInWindow] = r + 1;
      if (takerSleeping && r == runsTaken) readyCv.notify_one();
    }
  };
  std::array<WorkerThread, kMostWorkers> threads;
  unsigned started = 0;
  // When no more threads can be had, those running will do.
  while (started < workers && threads[started].start(worker)) ++started;
  const auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    roomCv.notify_all();
    for (unsigned t = 0; t < started; ++t) threads[t].join();
  };
  if (started == 0) {
    inTurn();
    return;
  }
  try {
    for (std::size_t r = 0; r < runs; ++r) {
      {
        std::unique_lock lock(mutex);
        while (doneRun[r % runsInWindow] != r + 1) {
          takerSleeping = true;
          readyCv.wait(lock);
          takerSleeping = false;
        }
      }
      bool goOn = true;
      for (std::size_t i = r * run; i < std::min(count, (r + 1) * run) && goOn; ++i)
        goOn = take(i, i % (run * runsInWindow));
      if (!goOn) break;
      bool wake = false;
      {
        std::lock_guard lock(mutex);
        runsTaken = r + 1;
        wake = sleepingWorkers > 0;
      }
      if (wake) roomCv.notify_one();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

// Calls `work(i)` once for each item on up to `workers` threads, the
// calling thread one of them, handing the items out in ascending order.
// What `work` throws first is passed on once every thread has stopped; no
// item is started after it.
template <typename Work>
void runEach(std::size_t count, unsigned workers, Work work) {
  workers = static_cast<unsigned>(std::min<std::size_t>({workers, kMostWorkers, count}));
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex mutex;
  std::exception_ptr error;
  auto worker = [&] {
    for (std::size_t i; !failed.load(std::memory_order_relaxed) && (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(mutex);
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::array<WorkerThread, kMostWorkers> threads;
  unsigned started = 0;
  // When no more threads can be had, those running will do.
  while (started + 1 < workers && threads[started].start(worker)) ++started;
  worker();
  for (unsigned t = 0; t < started; ++t) threads[t].join();
  if (error) std::rethrow_exception(error);
}

}  // namespace msgarea
