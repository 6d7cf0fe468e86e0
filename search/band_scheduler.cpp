#include "search/band_scheduler.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <thread>

#include "search/row_shares.h"
#include "search/worker_pool.h"

namespace tarvex {

int LogicalProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? static_cast<int>(reported) : 1;
}

int BandTaskCount(int processorCount) {
  return std::max(processorCount - 1, 0);
}

void ClearBandTimes(BandTimes* times, int processorCount) {
  if (times == nullptr) return;
  times->bandNanoseconds.assign(
      static_cast<std::size_t>(BandTaskCount(processorCount)), 0);
  times->leftoverNanoseconds = 0;
}

RowScheduling ChooseScheduling(int maxFoundCount, bool mayShareRows) {
  return mayShareRows && maxFoundCount <= 0 ? RowScheduling::kSharedRows
                                            : RowScheduling::kFixedBands;
}

std::vector<FoundItem> ScheduleRows(RowScheduling scheduling,
                                    const BandWork& work, int y1, int y2,
                                    const BandTasks& tasks) {
  return scheduling == RowScheduling::kSharedRows
             ? ScanSharedRows(work, y1, y2, tasks)
             : ScanFixedBands(work, y1, y2, tasks);
}

namespace {

using Clock = std::chrono::steady_clock;

// Returns the hits of rows [first, end) scanned by `task`, adding the time
// it took to `nanoseconds` when given.
std::vector<FoundItem> TimedScan(const BandWork& work, int task, int first,
                                 int end, std::int64_t* nanoseconds) {
  const Clock::time_point start = Clock::now();
  std::vector<FoundItem> hits = work.scanRows(task, first, end);
  if (nanoseconds != nullptr) {
    *nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                        Clock::now() - start)
                        .count();
  }
  return hits;
}

// Runs task(0) .. task(count - 1) at the same time: the first on the calling
// thread, which would otherwise only wait, the others on the pool's threads
// or on new ones. Returns once all have ended, raising the first task's
// exception in task order. When a task cannot be started, `releaseWaiting`
// is told how many were not (the first among them), so that those started
// need not wait for them, and every started task has ended before the
// failure is raised.
void RunTasks(WorkerPool* pool, int count, const std::function<void(int)>& task,
              const std::function<void(int)>& releaseWaiting) {
  if (count <= 0) return;
  std::vector<std::future<void>> started;
  started.reserve(static_cast<std::size_t>(count - 1));
  // Waits for every started task on all ways out, before the data they use
  // goes away.
  struct WaitForAll {
    std::vector<std::future<void>>& started;
    ~WaitForAll() {
      for (std::future<void>& one : started) {
        if (one.valid()) one.wait();
      }
    }
  } const waitForAll{started};
  for (int n = 1; n < count; ++n) {
    try {
      const auto run = [&task, n] { task(n); };
      // A pool's missing threads are started one by one, each task given
      // to the pool as soon as there is a thread for it.
      if (pool != nullptr) pool->EnsureThreads(n);
      started.push_back(pool != nullptr ? pool->Run(run)
                                        : std::async(std::launch::async, run));
    } catch (...) {
      releaseWaiting(count - n + 1);
      throw;
    }
  }
  task(0);
  for (std::future<void>& one : started) one.get();
}

// Has every band task prepare its share, then wait for all shares before it
// scans. Tasks that could not be started are released from the wait.
class Preparation {
 public:
  Preparation(const BandWork& work, int taskCount)
      : work_(work),
        taskCount_(taskCount),
        prepared_(work.prepareShare ? taskCount : 0) {}

  void Prepare(int task) {
    if (!work_.prepareShare) return;
    work_.prepareShare(task, taskCount_);
    prepared_.arrive_and_wait();
  }
  void Release(int unstarted) {
    if (work_.prepareShare) prepared_.count_down(unstarted);
  }

 private:
  const BandWork& work_;
  int taskCount_;
  std::latch prepared_;
};

// Returns the parts' hits in order, in a result allocated once: growing it
// hit by hit costs a fresh block and its page faults at every doubling.
std::vector<FoundItem> Gather(std::vector<std::vector<FoundItem>>& parts) {
  std::size_t total = 0;
  for (const std::vector<FoundItem>& hits : parts) total += hits.size();
  std::vector<FoundItem> found;
  found.reserve(total);
  for (std::vector<FoundItem>& hits : parts) {
    found.insert(found.end(), hits.begin(), hits.end());
    hits = {};
  }
  return found;
}

std::int64_t* TaskTime(const BandTasks& tasks, int task) {
  return tasks.times != nullptr
             ? &tasks.times->bandNanoseconds[static_cast<std::size_t>(task)]
             : nullptr;
}

// Hits of consecutive rows one task scanned, from `firstRow` on.
struct RowPiece {
  int firstRow;
  std::vector<FoundItem> hits;
};

}  // namespace

std::vector<FoundItem> ScanFixedBands(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks) {
  ClearBandTimes(tasks.times, tasks.processorCount);
  std::int64_t* const leftoverTime =
      tasks.times != nullptr ? &tasks.times->leftoverNanoseconds : nullptr;
  const int taskCount = BandTaskCount(tasks.processorCount);
  if (taskCount == 0) {
    if (work.prepareShare) work.prepareShare(0, 1);
    if (y1 >= y2) return {};
    return TimedScan(work, 0, y1, y2, leftoverTime);
  }
  Preparation preparation(work, taskCount);
  const int bandHeight = (y2 - y1) / taskCount;
  std::vector<std::vector<FoundItem>> results(
      static_cast<std::size_t>(taskCount));
  RunTasks(
      tasks.pool, taskCount,
      [&](int band) {
        preparation.Prepare(band);
        const int first = y1 + band * bandHeight;
        results[static_cast<std::size_t>(band)] = TimedScan(
            work, band, first, first + bandHeight, TaskTime(tasks, band));
      },
      [&](int unstarted) { preparation.Release(unstarted); });
  const int leftoverFirstRow = y1 + taskCount * bandHeight;
  // Every task has ended: the leftover rows may take the first one's place.
  if (leftoverFirstRow < y2) {
    results.push_back(TimedScan(work, 0, leftoverFirstRow, y2, leftoverTime));
  }
  return Gather(results);
}

std::vector<FoundItem> ScanSharedRows(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks) {
  const int taskCount = BandTaskCount(tasks.processorCount);
  if (taskCount < 2) return ScanFixedBands(work, y1, y2, tasks);
  ClearBandTimes(tasks.times, tasks.processorCount);
  Preparation preparation(work, taskCount);
  std::vector<RowShare> shares =
      ShareRows(taskCount, static_cast<std::uint32_t>(y2 - y1));
  std::vector<std::vector<RowPiece>> pieces(
      static_cast<std::size_t>(taskCount));
  std::atomic<bool> stop{false};
  RunTasks(
      tasks.pool, taskCount,
      [&](int task) {
        preparation.Prepare(task);
        std::vector<RowPiece>& own = pieces[static_cast<std::size_t>(task)];
        RowShare& share = shares[static_cast<std::size_t>(task)];
        // Summed here and stored once: the tasks' entries lie side by side.
        std::int64_t busy = 0;
        std::uint32_t row = 0;
        bool continuing = false;  // row follows the last one scanned
        while (!stop.load(std::memory_order_relaxed)) {
          if (!TakeFirstRow(share, row)) {
            if (!TakeHalfOfLargest(shares, share)) break;
            continuing = false;
            continue;
          }
          const int first = y1 + static_cast<int>(row);
          std::vector<FoundItem> hits =
              TimedScan(work, task, first, first + 1, &busy);
          if (!continuing) own.push_back({first, {}});
          own.back().hits.insert(own.back().hits.end(), hits.begin(),
                                 hits.end());
          continuing = true;
        }
        if (std::int64_t* time = TaskTime(tasks, task)) *time = busy;
      },
      [&](int unstarted) {
        preparation.Release(unstarted);
        stop = true;  // the tasks already started stop early
      });
  std::vector<RowPiece*> ordered;
  for (std::vector<RowPiece>& taskPieces : pieces) {
    for (RowPiece& piece : taskPieces) ordered.push_back(&piece);
  }
  std::sort(ordered.begin(), ordered.end(),
            [](const RowPiece* a, const RowPiece* b) {
              return a->firstRow < b->firstRow;
            });
  std::vector<std::vector<FoundItem>> results;
  results.reserve(ordered.size());
  for (RowPiece* piece : ordered) results.push_back(std::move(piece->hits));
  return Gather(results);
}

}  // namespace tarvex
