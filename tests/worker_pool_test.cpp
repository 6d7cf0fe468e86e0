// The worker pool: tasks given at every moment of its threads' waits run
// once, and calls that run tasks together return.
#include "search/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvex {
namespace {

// Pauses between tasks given to a pool: while its threads wait awake after
// their last task, just before and as they go to sleep, and long after.
constexpr std::chrono::microseconds kGapsAroundTheAwakeWait[] = {
    std::chrono::microseconds(0),
    std::chrono::microseconds(20),
    WorkerPool::kAwakeAfterTask - std::chrono::microseconds(20),
    WorkerPool::kAwakeAfterTask,
    WorkerPool::kAwakeAfterTask + std::chrono::microseconds(30),
    4 * WorkerPool::kAwakeAfterTask};

// Tasks given while the threads wait awake after their last task, as they
// go to sleep, long after, and after they were sent to rest: each runs
// once, none is left waiting (a task given as a thread goes to sleep would
// hang the loop; the watchdog fails it after a minute where it passes in
// well under a second).
TEST(WorkerPoolTest, TasksGivenAwakeAsleepAndBetweenAllRun) {
  const auto& gaps = kGapsAroundTheAwakeWait;
  std::atomic<int> ran{0};
  WorkerPool pool;
  pool.EnsureThreads(3);
  int given = 0;
  for (int round = 0; round < 150; ++round) {
    std::this_thread::sleep_for(gaps[round % std::size(gaps)]);
    // One task fewer than the threads, as many, and more: some wait queued.
    std::vector<std::future<void>> started;
    for (int task = 0; task < 2 + round % 3; ++task) {
      started.push_back(pool.Run([&ran] { ++ran; }));
      ++given;
    }
    for (std::future<void>& one : started) {
      ASSERT_EQ(one.wait_for(std::chrono::minutes(1)),
                std::future_status::ready)
          << "round " << round;
    }
    if (round % 4 == 1) pool.Rest();
  }
  EXPECT_EQ(ran.load(), given);
}

// Returns what `call` returns; aborts the test where it has not returned
// after a minute (the calls below take well under a second), rather than
// let a lost wake-up hang it.
template <class Result>
Result WithinAMinute(std::future<Result>& call, const std::string& what) {
  if (call.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << what << " never returned";
    std::abort();
  }
  return call.get();
}

// RunTogether's tasks, given while the threads wait awake after their last
// task, as they go to sleep, long after, after Rest, and while every thread
// is busy with a task of Run's that ends only once the call's tasks have
// run (so that the calling thread must run them itself): each task runs
// once a call, task 0 on the calling thread, and the call returns.
TEST(WorkerPoolTest, RunTogetherRunsEachTaskOnceAwakeAsleepAndBusy) {
  const auto& gaps = kGapsAroundTheAwakeWait;
  constexpr int kThreads = 3;
  WorkerPool pool;
  pool.EnsureThreads(kThreads);
  for (int round = 0; round < 600; ++round) {
    std::this_thread::sleep_for(gaps[round % std::size(gaps)]);
    // Fewer tasks than the threads and the caller, as many, and more.
    const int count = 1 + round % 6;
    const bool allBusy = round % 5 == 4;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    std::atomic<int> ran{0};
    std::vector<std::future<void>> busy;
    if (allBusy) {
      for (int thread = 0; thread < kThreads; ++thread) {
        busy.push_back(pool.Run([&ran, count] {
          while (ran.load() < count) std::this_thread::yield();
        }));
      }
    }
    std::atomic<bool> zeroOnCaller{false};
    std::future<void> call = std::async(std::launch::async, [&] {
      const std::thread::id caller = std::this_thread::get_id();
      pool.RunTogether(count, [&](int task) {
        ++runs[static_cast<std::size_t>(task)];
        if (task == 0) zeroOnCaller = std::this_thread::get_id() == caller;
        ++ran;
      });
    });
    WithinAMinute(call, "RunTogether of round " + std::to_string(round));
    for (std::future<void>& one : busy) one.get();
    for (int task = 0; task < count; ++task) {
      EXPECT_EQ(runs[static_cast<std::size_t>(task)].load(), 1)
          << "round " << round << ", task " << task;
    }
    EXPECT_TRUE(zeroOnCaller) << "round " << round;
    if (round % 2 == 1) {
      // Returns only once every thread sleeps: none may have ended.
      std::future<void> rest =
          std::async(std::launch::async, [&pool] { pool.Rest(); });
      WithinAMinute(rest, "Rest after round " + std::to_string(round));
    }
  }
}

// Calls with many more tasks than threads, across the words of the pool's
// bookkeeping and the 64 tasks each holds: each task runs once.
TEST(WorkerPoolTest, RunTogetherRunsTasksBeyondAWordEachOnce) {
  WorkerPool pool;
  pool.EnsureThreads(3);
  for (const int count : {63, 64, 65, 130, 1000, WorkerPool::kMostTogether}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
    pool.RunTogether(
        count, [&runs](int task) { ++runs[static_cast<std::size_t>(task)]; });
    int wrong = 0;
    for (const std::atomic<int>& one : runs) wrong += one.load() != 1;
    EXPECT_EQ(wrong, 0) << count << " tasks";
  }
}

// With a thread for each task but the caller's, and tasks that end only
// once all have started (so that the calling thread takes none of the
// others), the pool's n-th thread runs task n in every call, whether its
// threads wait awake or sleep: a thread keeps its task's rows and memory in
// its caches from one search to the next. With 70 tasks, some threads'
// tasks share a word of the pool's bookkeeping.
TEST(WorkerPoolTest, RunTogetherGivesEachThreadTheSameTaskEveryCall) {
  for (const int kCount : {5, 70}) {
    WorkerPool pool;
    pool.EnsureThreads(kCount - 1);
    std::vector<std::thread::id> first;
    const auto& gaps = kGapsAroundTheAwakeWait;
    for (int call = 0; call < 60; ++call) {
      std::this_thread::sleep_for(gaps[call % std::size(gaps)]);
      std::vector<std::thread::id> ranOn(kCount);
      std::atomic<int> started{0};
      std::future<void> done = std::async(std::launch::async, [&] {
        pool.RunTogether(kCount, [&](int task) {
          ranOn[static_cast<std::size_t>(task)] = std::this_thread::get_id();
          ++started;
          while (started.load() < kCount) std::this_thread::yield();
        });
      });
      WithinAMinute(done, "RunTogether of call " + std::to_string(call));
      if (call == 0) {
        first = ranOn;
        continue;
      }
      // Task 0 is the calling thread's, a new one each call.
      for (int task = 1; task < kCount; ++task) {
        EXPECT_EQ(ranOn[static_cast<std::size_t>(task)],
                  first[static_cast<std::size_t>(task)])
            << kCount << " tasks, call " << call << ", task " << task;
      }
    }
  }
}

// Tasks that each wait until all have started, with a thread for each
// task but the caller's, in fresh pools (whose threads start as the first
// call's tasks are given) and in calls that follow each other at once
// (threads ending one call's task as the next call's are given): every
// task starts while task 0 waits, as a search's preparation needs. A pool
// thread that took another thread's task there, before its own was given,
// left its own to a thread that had gone to sleep, and the search hung.
TEST(WorkerPoolTest, RunTogetherStartsTasksThatWaitForEachOther) {
  constexpr int kCount = 15;
  const auto allStart = [](WorkerPool& pool, const std::string& what) {
    std::atomic<int> started{0};
    std::atomic<int> gaveUp{0};
    pool.RunTogether(kCount, [&](int) {
      ++started;
      // Bounded, so that a task left untaken fails the test rather than
      // hanging it: task 0 then ends, and the calling thread runs it.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (started.load() < kCount) {
        if (std::chrono::steady_clock::now() > deadline) {
          ++gaveUp;
          break;
        }
        std::this_thread::yield();
      }
    });
    EXPECT_EQ(gaveUp.load(), 0) << what;
    return gaveUp.load() == 0;
  };
  for (int fresh = 0; fresh < 200; ++fresh) {
    WorkerPool pool;
    pool.EnsureThreads(kCount - 1);
    if (!allStart(pool, "fresh pool " + std::to_string(fresh))) return;
  }
  WorkerPool pool;
  pool.EnsureThreads(kCount - 1);
  for (int call = 0; call < 3000; ++call) {
    if (!allStart(pool, "call " + std::to_string(call))) return;
  }
}

TEST(WorkerPoolTest, RunTogetherRethrowsTheFirstFailureOnceAllEnded) {
  WorkerPool pool;
  pool.EnsureThreads(4);
  std::atomic<int> ended{0};
  try {
    pool.RunTogether(5, [&ended](int task) {
      if (task == 4) std::this_thread::sleep_for(std::chrono::milliseconds(30));
      ++ended;
      if (task == 3) throw std::logic_error("third");
      if (task == 1) throw std::runtime_error("first");
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  EXPECT_EQ(ended.load(), 5);
  // The pool still runs calls afterwards.
  pool.RunTogether(5, [&ended](int) { ++ended; });
  EXPECT_EQ(ended.load(), 10);
}

// Two threads calling RunTogether on one pool: each call runs its own tasks,
// each once.
TEST(WorkerPoolTest, RunTogetherCallsFromSeveralThreadsTakeTurns) {
  WorkerPool pool;
  pool.EnsureThreads(3);
  const auto caller = [&pool] {
    int wrong = 0;
    for (int call = 0; call < 300; ++call) {
      const int count = 2 + call % 4;
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(count));
      pool.RunTogether(
          count, [&runs](int task) { ++runs[static_cast<std::size_t>(task)]; });
      for (const std::atomic<int>& one : runs) wrong += one.load() != 1;
    }
    return wrong;
  };
  std::future<int> first = std::async(std::launch::async, caller);
  std::future<int> second = std::async(std::launch::async, caller);
  EXPECT_EQ(WithinAMinute(first, "RunTogether's first caller"), 0);
  EXPECT_EQ(WithinAMinute(second, "RunTogether's second caller"), 0);
}

}  // namespace
}  // namespace tarvex
