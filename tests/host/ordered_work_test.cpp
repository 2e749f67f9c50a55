// Work spread over threads, its results taken in item order: the order, the
// stop, the bound on how far work runs ahead, and an exception from a take;
// and work in any order: each item once, and an exception from a worker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ordered_work.h"
#include "worker_count.h"

namespace {

TEST(OrderedWorkTest, TakesInItemOrderAndStopsWhereATakeSaysSo) {
  for (const unsigned workers : {1u, 2u, 7u}) {
    for (const std::size_t stopAt : {std::size_t{0}, std::size_t{17}, std::size_t{999}, std::size_t{5000}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, stop at " + std::to_string(stopAt));
      constexpr std::size_t kCount = 1000, kWindow = 8;
      std::vector<std::size_t> results(kWindow);
      std::vector<std::size_t> taken;
      std::atomic<std::size_t> furthest{0};
      std::atomic<std::size_t> takenSoFar{0};
      std::atomic<bool> tooFarAhead{false};
      msgarea::runOrdered(
          kCount, workers, kWindow,
          [&](std::size_t i, std::size_t slot) {
            if (i >= takenSoFar.load() + kWindow) tooFarAhead = true;
            results[slot] = i * 3;
            std::size_t seen = furthest.load();
            while (i > seen && !furthest.compare_exchange_weak(seen, i)) {
            }
          },
          [&](std::size_t i, std::size_t slot) {
            EXPECT_EQ(results[slot], i * 3);
            taken.push_back(i);
            takenSoFar = i + 1;
            return i != stopAt;
          });
      const std::size_t last = std::min(stopAt, kCount - 1);
      ASSERT_EQ(taken.size(), last + 1);
      for (std::size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
      EXPECT_FALSE(tooFarAhead.load());
      EXPECT_LT(furthest.load(), last + kWindow + 1);  // no work far past the stop
    }
  }
}

TEST(OrderedWorkTest, AnExceptionFromATakeStopsEveryThreadFirst) {
  std::atomic<int> working{0};
  EXPECT_THROW(msgarea::runOrdered(
                   500, 4, 16,
                   [&](std::size_t, std::size_t) {
                     ++working;
                     --working;
                   },
                   [&](std::size_t i, std::size_t) -> bool {
                     if (i == 100) throw std::runtime_error("no memory");
                     return true;
                   }),
               std::runtime_error);
  EXPECT_EQ(working.load(), 0);
}

TEST(OrderedWorkTest, EachItemIsDoneOnceOnAnyNumberOfThreads) {
  for (const unsigned workers : {1u, 3u, 16u, 40u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    std::vector<std::atomic<int>> done(777);
    msgarea::runEach(done.size(), workers, [&](std::size_t i) { ++done[i]; });
    for (const auto& times : done) EXPECT_EQ(times.load(), 1);
  }
}

TEST(OrderedWorkTest, AnExceptionFromAWorkerIsPassedOnAndStopsTheRest) {
  std::atomic<std::size_t> started{0};
  // Each other item takes a little while, so that the rest cannot all be
  // done in the moment the throw takes to be seen.
  EXPECT_THROW(msgarea::runEach(100000, 4,
                                [&](std::size_t i) {
                                  ++started;
                                  if (i == 10) throw std::runtime_error("no memory");
                                  std::this_thread::sleep_for(std::chrono::microseconds(100));
                                }),
               std::runtime_error);
  EXPECT_LT(started.load(), std::size_t{100000});
}

}  // namespace

namespace {

void setJobs(const char* value) {
#ifdef _WIN32
  _putenv_s("MSGLINKS_JOBS", value == nullptr ? "" : value);
#else
  if (value == nullptr)
    unsetenv("MSGLINKS_JOBS");
  else
    setenv("MSGLINKS_JOBS", value, 1);
#endif
}

// MSGLINKS_JOBS, when a whole number from 1 up, is the count (at most 16)
// for any area; anything else is ignored. Without it: the cores, up to 8,
// from 1,000 files on, and one thread below.
TEST(WorkerCountTest, TheSettingOrTheCoresAndTheAreaSize) {
  struct Case {
    const char* jobs;  // null: not set
    std::size_t files;
    unsigned cores, workers;
  };
  const Case cases[] = {
      {nullptr, 999, 8, 1},   {nullptr, 1000, 4, 4}, {nullptr, 50000, 32, 8},
      {nullptr, 50000, 0, 1}, {"4", 10, 8, 4},       {"1", 50000, 8, 1},
      {"16", 50000, 2, 16},   {"17", 50000, 2, 16},  {"999999999999", 5000, 2, 16},
      {"4x", 5000, 3, 3},     {"0", 5000, 3, 3},     {"-1", 5000, 3, 3},
      {"", 5000, 3, 3},       {"x", 10, 3, 1},
  };
  for (const Case& c : cases) {
    setJobs(c.jobs);
    EXPECT_EQ(msgarea::workerCount(c.files, c.cores), c.workers)
        << (c.jobs ? c.jobs : "unset") << ", " << c.files << " files, " << c.cores << " cores";
  }
  setJobs(nullptr);
}

}  // namespace
