// The scheduler with scans of its own: which task scans which rows, in which
// order the hits come back, and how failures travel.
#include "search/band_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "search/row_shares.h"
#include "search/worker_pool.h"

namespace tarvex {
namespace {

using Hits = std::vector<FoundItem>;

// One call of a scan: rows [y1, y2) by `task`.
struct ScanCall {
  int task, y1, y2;
  bool operator==(const ScanCall&) const = default;
};

// A scan that records its calls and returns one hit a row, at (task, row).
struct RecordingScan {
  std::mutex mutex;
  std::vector<ScanCall> calls;

  BandWork Work() {
    BandWork work;
    work.scanRows = [this](int task, int y1, int y2) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({task, y1, y2});
      }
      Hits hits;
      for (int y = y1; y < y2; ++y) hits.push_back({task, y, 100});
      return hits;
    };
    return work;
  }
};

// The rows of `hits` in order, one a hit.
std::vector<int> RowsOf(const Hits& hits) {
  std::vector<int> rows;
  for (const FoundItem& hit : hits) rows.push_back(hit.y);
  return rows;
}

std::vector<int> Range(int first, int end) {
  std::vector<int> rows;
  for (int y = first; y < end; ++y) rows.push_back(y);
  return rows;
}

struct FixedBandsCase {
  int processors, y1, y2;
  std::vector<ScanCall> calls;  // in task order, the leftover last
};

class FixedBandsTest : public ::testing::TestWithParam<FixedBandsCase> {};

TEST_P(FixedBandsTest, EqualBandsThenTheLeftoverOnTheCallingThread) {
  const FixedBandsCase& c = GetParam();
  for (const bool onPool : {false, true}) {
    for (const int maxRunning : {0, 2}) {
      WorkerPool pool;
      RecordingScan scan;
      BandTimes times;
      BandTasks tasks{c.processors, onPool ? &pool : nullptr, &times};
      tasks.maxRunning = maxRunning;
      const Hits hits = ScanFixedBands(scan.Work(), c.y1, c.y2, tasks);
      // The leftover rows come last, on the calling thread (task 0); the
      // bands before them in any order, by whichever task took each.
      if (c.calls.size() >
          static_cast<std::size_t>(BandTaskCount(c.processors))) {
        ASSERT_FALSE(scan.calls.empty());
        EXPECT_EQ(scan.calls.back(), c.calls.back());
      }
      const auto rows = [](std::vector<ScanCall> calls) {
        std::vector<std::pair<int, int>> spans;
        for (const ScanCall& call : calls) spans.emplace_back(call.y1, call.y2);
        std::sort(spans.begin(), spans.end());
        return spans;
      };
      EXPECT_EQ(rows(scan.calls), rows(c.calls))
          << c.processors << " processors, at most " << maxRunning
          << " running";
      for (const ScanCall& call : scan.calls) {
        EXPECT_LT(call.task, maxRunning > 0 ? maxRunning : c.processors);
      }
      EXPECT_EQ(RowsOf(hits), Range(c.y1, c.y2));
      EXPECT_EQ(times.bandNanoseconds.size(),
                static_cast<std::size_t>(BandTaskCount(c.processors)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FixedBandsTest,
    ::testing::Values(
        // Seven tasks of 3 rows, then row 31 on the calling thread (task 0).
        FixedBandsCase{8,
                       10,
                       32,
                       {{0, 10, 13},
                        {1, 13, 16},
                        {2, 16, 19},
                        {3, 19, 22},
                        {4, 22, 25},
                        {5, 25, 28},
                        {6, 28, 31},
                        {0, 31, 32}}},
        // One processor: no task, the calling thread scans everything.
        FixedBandsCase{1, 0, 5, {{0, 0, 5}}},
        // Two: one task scans the whole zone, nothing is left over.
        FixedBandsCase{2, 3, 9, {{0, 3, 9}}},
        // Fewer rows than tasks: every task scans its empty band.
        FixedBandsCase{4, 0, 2, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 2}}},
        // A height that divides evenly: no leftover scan.
        FixedBandsCase{3, 0, 4, {{0, 0, 2}, {1, 2, 4}}}));

// Scans that record how many ran to their end; the band at row 0 throws at
// once and the others finish later.
BandWork ThrowInFirstBand(std::atomic<int>& finished) {
  BandWork work;
  work.scanRows = [&finished](int, int y1, int) -> Hits {
    if (y1 == 0) throw std::runtime_error("band failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ++finished;
    return {};
  };
  return work;
}

TEST(FixedBandsFailureTest, BandExceptionArrivesAfterEveryTaskEnded) {
  for (const bool onPool : {false, true}) {
    WorkerPool pool;
    std::atomic<int> finished{0};
    EXPECT_THROW(ScanFixedBands(ThrowInFirstBand(finished), 0, 8,
                                {5, onPool ? &pool : nullptr, nullptr}),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 3);
    if (onPool) {
      // The pool still works afterwards.
      RecordingScan scan;
      EXPECT_EQ(RowsOf(ScanFixedBands(scan.Work(), 0, 8, {5, &pool, nullptr})),
                Range(0, 8));
    }
  }
}

TEST(FixedBandsFailureTest, PoolGrowsToTheLargestTaskCountLessOne) {
  WorkerPool pool;
  for (const int processors : {5, 2, 9, 1, 9, 16}) {
    RecordingScan scan;
    EXPECT_EQ(RowsOf(ScanFixedBands(scan.Work(), 0, 41,
                                    {processors, &pool, nullptr})),
              Range(0, 41));
  }
  // 15 band tasks at most, the first on the calling thread.
  EXPECT_EQ(pool.ThreadCount(), 14);
}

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

// Which task scanned each row of a shared-rows search in which task 0 is
// slowed: it holds its first rows until another task has scanned a row of
// its initial share, or until 10 seconds have passed (which only a scheduler
// that never moves a row lets happen). Rows y with y % hitEvery == 0 have a
// hit.
struct SlowedFirstTask {
  int rowCount;
  int taskCount;
  int hitEvery = 1;
  std::mutex mutex;
  std::condition_variable rowTaken;
  std::vector<int> scannedBy;  // by row, -1 while not scanned
  std::vector<int> scans;      // by row, how often
  bool stolen = false;

  SlowedFirstTask(int rowCount, int taskCount)
      : rowCount(rowCount),
        taskCount(taskCount),
        scannedBy(static_cast<std::size_t>(rowCount), -1),
        scans(static_cast<std::size_t>(rowCount), 0) {}

  int FirstShareEnd() const { return rowCount / taskCount; }

  BandWork Work() {
    BandWork work;
    work.scanRows = [this](int task, int y1, int y2) {
      std::unique_lock<std::mutex> lock(mutex);
      for (int y = y1; y < y2; ++y) {
        scannedBy[static_cast<std::size_t>(y)] = task;
        ++scans[static_cast<std::size_t>(y)];
        if (task != 0 && y < FirstShareEnd()) stolen = true;
      }
      rowTaken.notify_all();
      if (task == 0 && y1 == 0) {
        rowTaken.wait_for(lock, std::chrono::seconds(10),
                          [this] { return stolen; });
      }
      Hits hits;
      for (int y = y1; y < y2; ++y) {
        if (y % hitEvery == 0) hits.push_back({task, y, 100});
      }
      return hits;
    };
    return work;
  }
};

TEST(SharedRowsTest, EveryRowOnceAndASlowTasksRowsTakenByOthers) {
  WorkerPool pool;
  // A hit in every row, and hits far apart: runs of rows without a hit
  // between runs that have some, taken by other tasks or not.
  for (const int hitEvery : {1, 3, 37}) {
    for (const int processors : {2, 3, 5, 15}) {
      for (const bool onPool : {false, true}) {
        // One task a processor: no band is left over for the calling thread.
        const int taskCount = TaskCount(RowScheduling::kSharedRows, processors);
        // Every share holds more rows than a task takes at once.
        constexpr int kRows = 401;
        SlowedFirstTask scan(kRows, taskCount);
        scan.hitEvery = hitEvery;
        BandTimes times;
        const Hits hits =
            ScanSharedRows(scan.Work(), 0, kRows,
                           {processors, onPool ? &pool : nullptr, &times});
        std::vector<int> expected;
        for (int y = 0; y < kRows; y += hitEvery) expected.push_back(y);
        EXPECT_EQ(RowsOf(hits), expected)
            << processors << " processors, a hit every " << hitEvery << " rows";
        EXPECT_EQ(scan.scans, std::vector<int>(kRows, 1))
            << "every row scanned exactly once";
        int taken = 0;
        for (int y = 0; y < scan.FirstShareEnd(); ++y) {
          if (scan.scannedBy[static_cast<std::size_t>(y)] != 0) ++taken;
        }
        EXPECT_GT(taken, 0)
            << processors << " processors: no row of the slowed "
            << "task's share was taken by another task";
        EXPECT_EQ(times.bandNanoseconds.size(),
                  static_cast<std::size_t>(taskCount));
      }
    }
  }
}

TEST(SharedRowsTest, LaterSearchesSharesAreCutByTheRowsTimes) {
  // Rows [0, 30) take 100 us each, the others next to nothing: once the
  // searches before have timed them, a search gives the first task far
  // fewer rows than the equal shares' 100, and every row is still scanned
  // once, in order. A search's tasks cut the next one's shares as the first
  // of them runs dry, before the first task's last dear rows are timed: the
  // third search is the first whose shares the second search's times cut.
  static constexpr int kRows = 300, kDearRows = 30;
  static constexpr auto kDearTime = std::chrono::microseconds(100);
  WorkerPool pool;
  RowCosts costs;
  for (int search = 0; search < 3; ++search) {
    RecordingScan scan;
    BandWork work = scan.Work();
    // In the third search the first task waits with its first rows until
    // another task has scanned some: on a busy machine the pool's threads
    // may start late, and it would otherwise take their shares whole.
    std::atomic<bool> othersScanned{false};
    bool firstTaskWaited = false;
    work.scanRows = [&, record = work.scanRows](int task, int y1, int y2) {
      if (task != 0) {
        othersScanned = true;
      } else if (search == 2 && !firstTaskWaited) {
        firstTaskWaited = true;
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!othersScanned.load() &&
               std::chrono::steady_clock::now() < until) {
          std::this_thread::yield();
        }
      }
      for (int y = y1; y < std::min(y2, kDearRows); ++y) {
        const auto until = std::chrono::steady_clock::now() + kDearTime;
        while (std::chrono::steady_clock::now() < until) {
        }
      }
      return record(task, y1, y2);
    };
    const Hits hits = ScanSharedRows(
        work, 0, kRows,
        {.processorCount = 3, .pool = &pool, .rowCosts = &costs});
    EXPECT_EQ(RowsOf(hits), Range(0, kRows)) << "search " << search;
    ASSERT_EQ(costs.nanoseconds.size(), static_cast<std::size_t>(kRows));
    // The first rows of a task's run are not timed (they also split the
    // rows below them), and the first search's tasks take the first task's
    // rows a few at a time: some dear rows are timed, not all.
    int timedDear = 0;
    for (int y = 0; y < kDearRows; ++y) {
      if (costs.nanoseconds[static_cast<std::size_t>(y)] >= 50'000) {
        ++timedDear;
      }
    }
    EXPECT_GE(timedDear, 1) << "search " << search;
    if (search == 2) {
      // A task's first scan is of its own share's first rows (a thief
      // leaves a share's first row): equal shares would start at 100 and
      // 200.
      int firstShared = kRows;
      for (const int task : {1, 2}) {
        const auto first = std::find_if(
            scan.calls.begin(), scan.calls.end(),
            [task](const ScanCall& call) { return call.task == task; });
        if (first != scan.calls.end()) {
          firstShared = std::min(firstShared, first->y1);
        }
      }
      EXPECT_LT(firstShared, 60) << "the second and third shares' start";
    }
  }
}

TEST(SharedRowsTest, FewerThanTwoTasksRunTheFixedBands) {
  for (const BandTasks& tasks :
       {BandTasks{.processorCount = 1},
        BandTasks{.processorCount = 2, .maxRunning = 1}}) {
    RecordingScan scan;
    EXPECT_EQ(RowsOf(ScanSharedRows(scan.Work(), 2, 9, tasks)), Range(2, 9));
    if (tasks.processorCount == 1) {
      EXPECT_EQ(scan.calls, (std::vector<ScanCall>{{0, 2, 9}}));
    }
  }
}

TEST(SharedRowsTest, PreparationEndsBeforeTheFirstRow) {
  for (const int processors : {1, 4, 9}) {
    std::atomic<int> prepared{0};
    std::atomic<bool> scannedEarly{false};
    const int shareCount = TaskCount(RowScheduling::kSharedRows, processors);
    BandWork work;
    work.prepareShare = [&](int, int count) {
      EXPECT_EQ(count, shareCount);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ++prepared;
    };
    work.scanRows = [&](int, int, int) {
      if (prepared.load() != shareCount) scannedEarly = true;
      return Hits{};
    };
    ScanSharedRows(work, 0, 30, {processors});
    EXPECT_EQ(prepared.load(), shareCount);
    EXPECT_FALSE(scannedEarly.load()) << processors << " processors";
  }
}

TEST(ChooseSchedulingTest, TheHitLimitDecides) {
  EXPECT_EQ(ChooseScheduling(-1, true), RowScheduling::kSharedRows);
  EXPECT_EQ(ChooseScheduling(0, true), RowScheduling::kSharedRows);
  EXPECT_EQ(ChooseScheduling(1, true), RowScheduling::kFixedBands);
  EXPECT_EQ(ChooseScheduling(-1, false), RowScheduling::kFixedBands);
}

// Shares as (first, end) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Spans(
    const std::vector<RowShare>& shares) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (const RowShare& share : shares) {
    const std::uint64_t rows = share.rows.load();
    spans.emplace_back(FirstOf(rows), EndOf(rows));
  }
  return spans;
}

TEST(RowSharesTest, ShareRowsCutsAdjacentNearlyEqualRuns) {
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    int tasks;
    std::uint32_t rows;
    Spans_ want;
  };
  for (const Case& c : {
           Case{3, 10, {{0, 3}, {3, 6}, {6, 10}}},
           Case{4, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
           Case{1, 7, {{0, 7}}},
           Case{0, 7, {{0, 7}}},
           Case{2, 0, {{0, 0}, {0, 0}}},
       }) {
    EXPECT_EQ(Spans(ShareRows(c.tasks, c.rows)), c.want)
        << c.tasks << " tasks, " << c.rows << " rows";
  }
}

// ShareRows' shares of costs.size() rows, cut by CutByCost where a cost is
// known.
std::vector<RowShare> SharesCutByCost(int tasks,
                                      const std::vector<std::uint32_t>& costs) {
  const auto rowCount = static_cast<std::uint32_t>(costs.size());
  std::vector<RowShare> shares = ShareRows(tasks, rowCount);
  std::vector<std::uint32_t> ends(shares.size());
  if (CutByCost(
          rowCount, [&costs](std::uint32_t row) { return costs[row]; },
          static_cast<int>(ends.size()), ends.data())) {
    EXPECT_TRUE(SetShareEnds(ends, rowCount, shares));
  }
  return shares;
}

TEST(RowSharesTest, CutByCostCutsAdjacentRunsOfNearlyEqualCost) {
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    int tasks;
    std::vector<std::uint32_t> costs;
    Spans_ want;
  };
  for (const Case& c : {
           // No cost known: ShareRows' runs.
           Case{
               3, std::vector<std::uint32_t>(10, 0), {{0, 3}, {3, 6}, {6, 10}}},
           Case{2, {1, 1, 1, 1, 1, 1}, {{0, 3}, {3, 6}}},
           // Dear rows first: the first share holds fewer; the boundary is
           // the one nearest the half (10 of 28, not 20).
           Case{2, {10, 10, 1, 1, 1, 1, 1, 1, 1, 1}, {{0, 1}, {1, 10}}},
           Case{3, {1, 1, 1, 1, 1, 1, 6, 6, 6}, {{0, 6}, {6, 8}, {8, 9}}},
           // Rows not timed cost the mean of those timed.
           Case{2, {4, 0, 0, 4}, {{0, 2}, {2, 4}}},
           Case{2, {0, 0, 3, 1}, {{0, 2}, {2, 4}}},
           // More tasks than rows, and no rows.
           Case{4, {1, 1}, {{0, 1}, {1, 1}, {1, 2}, {2, 2}}},
           Case{2, {}, {{0, 0}, {0, 0}}},
           Case{0, {5, 1}, {{0, 2}}},
       }) {
    EXPECT_EQ(Spans(SharesCutByCost(c.tasks, c.costs)), c.want)
        << c.tasks << " tasks, " << c.costs.size() << " rows";
  }
}

TEST(RowSharesTest, SetShareEndsTakesOnlyEndsThatCutEveryRowInOrder) {
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Spans_ equal = {{0, 3}, {3, 6}, {6, 10}};
  struct Case {
    std::vector<std::uint32_t> ends;
    bool taken;
    Spans_ want;
  };
  for (const Case& c : {
           Case{{2, 5, 10}, true, {{0, 2}, {2, 5}, {5, 10}}},
           Case{{0, 0, 10}, true, {{0, 0}, {0, 0}, {0, 10}}},
           Case{{2, 5, 9}, false, equal},   // not every row
           Case{{2, 5, 11}, false, equal},  // past the rows
           Case{{5, 2, 10}, false, equal},  // out of order
           Case{{5, 10}, false, equal},     // a share too few
           Case{{}, false, equal},
       }) {
    std::vector<RowShare> shares = ShareRows(3, 10);
    EXPECT_EQ(SetShareEnds(c.ends, 10, shares), c.taken);
    EXPECT_EQ(Spans(shares), c.want) << c.ends.size() << " ends";
  }
}

TEST(RowSharesTest, TakeFirstRowsUntilEmpty) {
  struct Case {
    std::uint32_t most;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> takes;
  };
  for (const Case& c : {
           Case{1, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},
           Case{2, {{5, 2}, {7, 2}, {9, 1}}}, Case{8, {{5, 5}}},
           Case{0, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},  // at least one
       }) {
    RowShare share;
    share.rows = PackRows(5, 10);
    std::uint32_t first = 0, count = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> takes;
    while (TakeFirstRows(share, c.most, first, count)) {
      takes.emplace_back(first, count);
    }
    EXPECT_EQ(takes, c.takes) << "at most " << c.most;
    EXPECT_EQ(RowsLeft(share.rows.load()), 0u);
  }
}

TEST(RowSharesTest, TakeBottomOfLargest) {
  static_assert(kStealCostRows == 5, "the cases below take 5 rows");
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::vector<bool> started;  // by share, whether its task has
    Spans_ before;
    bool taken;
    std::pair<std::uint32_t, std::uint32_t> own;  // when taken
    Spans_ after;
  };
  for (const Case& c : {
           // Of the largest's 20 rows, the task keeps 12, the thief takes
           // 8: 5 rows more for the task, the thief's first take's cost.
           Case{{true, true, true},
                {{0, 2}, {2, 22}, {22, 31}},
                true,
                {14, 22},
                {{0, 2}, {2, 14}, {22, 31}}},
           Case{{true, true},
                {{0, 9}, {9, 10}},
                true,
                {7, 9},
                {{0, 7}, {9, 10}}},
           // One row more than the cost: it moves.
           Case{{true, true}, {{3, 9}, {9, 9}}, true, {8, 9}, {{3, 8}, {9, 9}}},
           // No more than the cost left anywhere.
           Case{{true, true},
                {{3, 8}, {8, 10}},
                false,
                {0, 0},
                {{3, 8}, {8, 10}}},
           // A tie goes to the first.
           Case{{true, true},
                {{0, 7}, {7, 14}},
                true,
                {6, 7},
                {{0, 6}, {7, 14}}},
           // Tasks not started: the bottom half of the largest, rounded
           // up, down to the last row.
           Case{{false, false, false},
                {{0, 2}, {2, 9}, {9, 12}},
                true,
                {5, 9},
                {{0, 2}, {2, 5}, {9, 12}}},
           Case{{false, false},
                {{3, 4}, {4, 4}},
                true,
                {3, 4},
                {{3, 3}, {4, 4}}},
           // The largest share gives its rows beyond the cost, its task
           // started, beside a smaller one whose task has not.
           Case{{true, false},
                {{0, 9}, {9, 14}},
                true,
                {7, 9},
                {{0, 7}, {9, 14}}},
           // Nothing left anywhere.
           Case{
               {true, true}, {{2, 2}, {7, 7}}, false, {0, 0}, {{2, 2}, {7, 7}}},
           Case{{false, false},
                {{2, 2}, {7, 7}},
                false,
                {0, 0},
                {{2, 2}, {7, 7}}},
       }) {
    std::vector<RowShare> shares(c.before.size());
    for (std::size_t n = 0; n < shares.size(); ++n) {
      shares[n].rows = PackRows(c.before[n].first, c.before[n].second);
      shares[n].started = c.started[n];
    }
    RowShare own;
    EXPECT_EQ(TakeBottomOfLargest(shares, own), c.taken);
    EXPECT_EQ(Spans(shares), c.after);
    if (c.taken) {
      EXPECT_EQ(FirstOf(own.rows.load()), c.own.first);
      EXPECT_EQ(EndOf(own.rows.load()), c.own.second);
    }
  }
}

}  // namespace
}  // namespace tarvex
