#include "search/zone_search.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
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

// A task's rows still to scan, [first, end) relative to the zone's top, in
// one word: the task takes rows from the front while others may take the
// back, and each change is one compare-and-swap. On a cache line of its
// own, as the task writes it at every row.
struct alignas(64) RowShare {
  std::atomic<std::uint64_t> rows{0};
};

std::uint64_t PackRows(std::uint32_t first, std::uint32_t end) {
  return (std::uint64_t{first} << 32) | end;
}
std::uint32_t FirstOf(std::uint64_t rows) {
  return static_cast<std::uint32_t>(rows >> 32);
}
std::uint32_t EndOf(std::uint64_t rows) {
  return static_cast<std::uint32_t>(rows);
}
// The front never passes the end: takers stop at it, and a thief leaves
// the share's first row where it is.
std::uint32_t RowsLeft(std::uint64_t rows) {
  return EndOf(rows) - FirstOf(rows);
}

// Takes the first row of `share` into `row`; false when it has none.
bool TakeFirstRow(RowShare& share, std::uint32_t& row) {
  std::uint64_t rows = share.rows.load();
  while (RowsLeft(rows) > 0) {
    if (share.rows.compare_exchange_weak(
            rows, PackRows(FirstOf(rows) + 1, EndOf(rows)))) {
      row = FirstOf(rows);
      return true;
    }
  }
  return false;
}

// Moves the bottom half of the largest share left (the last row when one is
// left) into the empty `own`; false when no rows are left anywhere.
bool TakeHalfOfLargest(std::vector<RowShare>& shares, RowShare& own) {
  for (;;) {
    RowShare* largest = nullptr;
    std::uint64_t largestRows = 0;
    for (RowShare& share : shares) {
      const std::uint64_t rows = share.rows.load();
      if (RowsLeft(rows) > RowsLeft(largestRows)) {
        largest = &share;
        largestRows = rows;
      }
    }
    if (largest == nullptr) return false;
    const std::uint32_t first = FirstOf(largestRows);
    const std::uint32_t end = EndOf(largestRows);
    const std::uint32_t middle = end - (end - first + 1) / 2;
    if (largest->rows.compare_exchange_strong(largestRows,
                                              PackRows(first, middle))) {
      own.rows.store(PackRows(middle, end));
      return true;
    }
  }
}

// Hits of consecutive rows one task scanned, from `firstRow` on.
struct RowPiece {
  int firstRow;
  std::vector<FoundItem> hits;
};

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
  std::vector<std::future<void>> tasks;
  tasks.reserve(static_cast<std::size_t>(count - 1));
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
  for (int n = 1; n < count; ++n) {
    try {
      const auto run = [&task, n] { task(n); };
      // A pool's missing threads are started one by one, each task given
      // to the pool as soon as there is a thread for it.
      if (pool != nullptr) pool->EnsureThreads(n);
      tasks.push_back(pool != nullptr ? pool->Run(run)
                                      : std::async(std::launch::async, run));
    } catch (...) {
      releaseWaiting(count - n + 1);
      throw;
    }
  }
  task(0);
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

  if (context.pool != nullptr && work.independentRows && workerCount >= 2) {
    // Each task scans its own share of the rows from the top, a row at a
    // time; one that has finished takes the bottom half of the largest
    // share left, so that no task waits for the busiest one and each keeps
    // scanning rows in order, whose planes it has split already. The
    // pieces' hits, put together in row order, are those of the bands.
    std::vector<RowShare> shares(static_cast<std::size_t>(workerCount));
    const auto boundary = [&](int task) {
      return static_cast<std::uint32_t>(std::int64_t{y2 - y1} * task /
                                        workerCount);
    };
    for (int task = 0; task < workerCount; ++task) {
      shares[static_cast<std::size_t>(task)].rows =
          PackRows(boundary(task), boundary(task + 1));
    }
    std::vector<std::vector<RowPiece>> pieces(
        static_cast<std::size_t>(workerCount));
    std::atomic<bool> stop{false};
    RunTasks(
        context.pool, workerCount,
        [&](int task) {
          prepare(task);
          std::vector<RowPiece>& own = pieces[static_cast<std::size_t>(task)];
          RowShare& share = shares[static_cast<std::size_t>(task)];
          std::int64_t busy = 0;
          std::uint32_t row = 0;
          bool continuing = false;  // row follows the last one scanned
          while (!stop.load(std::memory_order_relaxed)) {
            if (!TakeFirstRow(share, row)) {
              if (!TakeHalfOfLargest(shares, share)) break;
              continuing = false;
              continue;
            }
            std::int64_t nanoseconds = 0;
            const int first = y1 + static_cast<int>(row);
            std::vector<FoundItem> hits =
                scan(task, first, first + 1, &nanoseconds);
            busy += nanoseconds;
            if (!continuing) own.push_back({first, {}});
            own.back().hits.insert(own.back().hits.end(), hits.begin(),
                                   hits.end());
            continuing = true;
          }
          if (std::int64_t* time = taskTime(task)) *time = busy;
        },
        [&](int unstarted) {
          if (work.prepareShare) prepared.count_down(unstarted);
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
