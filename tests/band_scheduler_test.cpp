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

}  // namespace
}  // namespace tarvex
