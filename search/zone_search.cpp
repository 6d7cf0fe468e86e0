#include "search/zone_search.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "search/fast_band_scan.h"
#include "search/reference_band_scan.h"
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

namespace {

using Clock = std::chrono::steady_clock;

// Runs task(0) .. task(count - 1) at the same time, on the pool's threads or
// on new ones, and returns once all have ended, raising the first task's
// exception in task order. When a task cannot be started, `releaseWaiting`
// is told how many were not, so that those started need not wait for them,
// and every started task has ended before the failure is raised.
void RunTasks(WorkerPool* pool, int count, const std::function<void(int)>& task,
              const std::function<void(int)>& releaseWaiting) {
  if (pool != nullptr) pool->EnsureThreads(count);
  std::vector<std::future<void>> tasks;
  tasks.reserve(static_cast<std::size_t>(count));
  // Waits for every started task on all ways out, before the data they use
  // goes away.
  struct WaitForAll {
    std::vector<std::future<void>>& tasks;
    ~WaitForAll() {
      for (std::future<void>& started : tasks) {
        if (started.valid()) started.wait();
      }
    }
  } const waitForAll{tasks};
  for (int n = 0; n < count; ++n) {
    try {
      const auto run = [&task, n] { task(n); };
      tasks.push_back(pool != nullptr ? pool->Run(run)
                                      : std::async(std::launch::async, run));
    } catch (...) {
      releaseWaiting(count - n);
      throw;
    }
  }
  for (std::future<void>& started : tasks) started.get();
}

}  // namespace

void ClearBandTimes(BandTimes* times, int processorCount) {
  if (times == nullptr) return;
  times->bandNanoseconds.assign(
      static_cast<std::size_t>(std::max(processorCount - 1, 0)), 0);
  times->leftoverNanoseconds = 0;
}

std::vector<FoundItem> SearchBands(const BandWork& work, int processorCount,
                                   int y1, int y2,
                                   const SearchContext& context) {
  std::vector<FoundItem> found;
  const int workerCount = std::max(processorCount - 1, 0);
  ClearBandTimes(context.times, processorCount);
  // A scan of rows [first, end), timed when asked for.
  const auto scan = [&work](int task, int first, int end,
                            std::int64_t* nanoseconds) {
    const Clock::time_point start = Clock::now();
    std::vector<FoundItem> hits = work.scanBand(task, first, end);
    if (nanoseconds != nullptr) {
      *nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         Clock::now() - start)
                         .count();
    }
    return hits;
  };
  const auto taskTime = [&context](int task) {
    return context.times != nullptr
               ? &context.times->bandNanoseconds[static_cast<std::size_t>(task)]
               : nullptr;
  };
  std::int64_t* const leftoverTime =
      context.times != nullptr ? &context.times->leftoverNanoseconds : nullptr;
  if (workerCount == 0) {
    if (work.prepareShare) work.prepareShare(0, 1);
    return y1 < y2 ? scan(0, y1, y2, leftoverTime) : found;
  }
  // Each task prepares its share, then waits for all shares before it scans.
  std::latch prepared(work.prepareShare ? workerCount : 0);
  const auto prepare = [&](int task) {
    if (work.prepareShare) {
      work.prepareShare(task, workerCount);
      prepared.arrive_and_wait();
    }
  };
  // The parts' hits in order, in a result allocated once: growing it hit by
  // hit costs a fresh block and its page faults at every doubling.
  const auto gather = [&found](std::vector<std::vector<FoundItem>>& parts) {
    std::size_t total = 0;
    for (const std::vector<FoundItem>& hits : parts) total += hits.size();
    found.reserve(total);
    for (std::vector<FoundItem>& hits : parts) {
      found.insert(found.end(), hits.begin(), hits.end());
      hits = {};
    }
  };

  if (context.pool != nullptr && work.independentRunRows > 0 &&
      workerCount >= 2) {
    // Runs of rows handed out in order as tasks become free; their hits,
    // put together in row order, are those of the bands.
    const int runRows =
        std::max((y2 - y1) / (workerCount * 4), work.independentRunRows);
    const int runCount = (y2 - y1 + runRows - 1) / runRows;
    std::vector<std::vector<FoundItem>> results(
        static_cast<std::size_t>(runCount));
    std::atomic<int> nextRun{0};
    RunTasks(
        context.pool, workerCount,
        [&](int task) {
          prepare(task);
          std::int64_t busy = 0;
          for (int run = nextRun.fetch_add(1); run < runCount;
               run = nextRun.fetch_add(1)) {
            const int first = y1 + run * runRows;
            std::int64_t nanoseconds = 0;
            results[static_cast<std::size_t>(run)] =
                scan(task, first, std::min(first + runRows, y2), &nanoseconds);
            busy += nanoseconds;
          }
          if (std::int64_t* time = taskTime(task)) *time = busy;
        },
        [&](int unstarted) {
          if (work.prepareShare) prepared.count_down(unstarted);
          nextRun = runCount;  // the tasks already started stop early
        });
    gather(results);
    return found;
  }

  const int bandHeight = (y2 - y1) / workerCount;
  std::vector<std::vector<FoundItem>> results(
      static_cast<std::size_t>(workerCount));
  RunTasks(
      context.pool, workerCount,
      [&](int band) {
        prepare(band);
        const int first = y1 + band * bandHeight;
        results[static_cast<std::size_t>(band)] =
            scan(band, first, first + bandHeight, taskTime(band));
      },
      [&](int unstarted) {
        if (work.prepareShare) prepared.count_down(unstarted);
      });
  const int leftoverFirstRow = y1 + workerCount * bandHeight;
  // Every task has ended: the leftover rows may take the first one's place.
  if (leftoverFirstRow < y2) {
    results.push_back(scan(0, leftoverFirstRow, y2, leftoverTime));
  }
  gather(results);
  return found;
}

std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation) {
  return SearchZoneUsing(ScanEngine::kVector, x1, y1, x2, y2, screen, pattern,
                         accuracy, maxFoundCount, colorDeviation, {});
}

std::vector<FoundItem> SearchZoneUsing(ScanEngine engine, int x1, int y1,
                                       int x2, int y2,
                                       const ImageDescriptor* screen,
                                       const ImageDescriptor* pattern,
                                       double accuracy, int maxFoundCount,
                                       int colorDeviation,
                                       const SearchContext& context) {
  const int processors = LogicalProcessorCount();
  if (engine == ScanEngine::kReference) {
    return SearchZoneWith(ReferenceSearchBand, processors, x1, y1, x2, y2,
                          screen, pattern, accuracy, maxFoundCount,
                          colorDeviation, context);
  }
  return FastSearchZone(processors, x1, y1, x2, y2, screen, pattern, accuracy,
                        maxFoundCount, colorDeviation, context);
}

std::vector<FoundItem> SearchZoneWith(BandScan scan, int processorCount, int x1,
                                      int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation,
                                      const SearchContext& context) {
  BandWork work;
  work.scanBand = [=](int /*task*/, int bandY1, int bandY2) {
    return scan(x1, bandY1, x2, bandY2, screen, pattern, accuracy,
                maxFoundCount, colorDeviation);
  };
  return SearchBands(work, processorCount, y1, y2, context);
}

}  // namespace tarvex
