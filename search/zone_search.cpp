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

// Waits for every task of a search on all ways out, before the data they
// use goes away.
struct WaitForAll {
  std::vector<std::future<void>>& tasks;
  ~WaitForAll() {
    for (std::future<void>& task : tasks) {
      if (task.valid()) task.wait();
    }
  }
};

}  // namespace

std::vector<FoundItem> SearchBands(const BandWork& work, int processorCount,
                                   int y1, int y2,
                                   const SearchContext& context) {
  std::vector<FoundItem> found;
  const int workerCount = std::max(processorCount - 1, 0);
  if (context.times != nullptr) {
    context.times->bandNanoseconds.assign(static_cast<std::size_t>(workerCount),
                                          0);
    context.times->leftoverNanoseconds = 0;
  }
  // A band's scan, timed when asked for.
  const auto scan = [&work](int first, int end, std::int64_t* nanoseconds) {
    const Clock::time_point start = Clock::now();
    std::vector<FoundItem> hits = work.scanBand(first, end);
    if (nanoseconds != nullptr) {
      *nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         Clock::now() - start)
                         .count();
    }
    return hits;
  };
  std::int64_t* const leftoverTime =
      context.times != nullptr ? &context.times->leftoverNanoseconds : nullptr;
  if (workerCount == 0) {
    if (work.prepareShare) work.prepareShare(0, 1);
    return y1 < y2 ? scan(y1, y2, leftoverTime) : found;
  }
  const int bandHeight = (y2 - y1) / workerCount;
  // Each task prepares its share, then waits for all shares before it scans.
  std::latch prepared(work.prepareShare ? workerCount : 0);
  const auto bandScan = [&](int band) {
    if (work.prepareShare) {
      work.prepareShare(band, workerCount);
      prepared.arrive_and_wait();
    }
    const int first = y1 + band * bandHeight;
    return scan(
        first, first + bandHeight,
        context.times != nullptr
            ? &context.times->bandNanoseconds[static_cast<std::size_t>(band)]
            : nullptr);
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
    const auto shareRuns = [&](int task) {
      if (work.prepareShare) {
        work.prepareShare(task, workerCount);
        prepared.arrive_and_wait();
      }
      std::int64_t busy = 0;
      for (int run = nextRun.fetch_add(1); run < runCount;
           run = nextRun.fetch_add(1)) {
        const int first = y1 + run * runRows;
        std::int64_t nanoseconds = 0;
        results[static_cast<std::size_t>(run)] =
            scan(first, std::min(first + runRows, y2), &nanoseconds);
        busy += nanoseconds;
      }
      if (context.times != nullptr) {
        context.times->bandNanoseconds[static_cast<std::size_t>(task)] = busy;
      }
    };
    context.pool->EnsureThreads(workerCount);
    std::vector<std::future<void>> tasks;
    tasks.reserve(static_cast<std::size_t>(workerCount));
    const WaitForAll waitForAll{tasks};
    for (int task = 0; task < workerCount; ++task) {
      try {
        tasks.push_back(context.pool->Run([&, task] { shareRuns(task); }));
      } catch (...) {
        if (work.prepareShare) prepared.count_down(workerCount - task);
        nextRun = runCount;  // the tasks already started stop early
        throw;
      }
    }
    for (std::future<void>& task : tasks) task.get();
    for (const std::vector<FoundItem>& hits : results) {
      found.insert(found.end(), hits.begin(), hits.end());
    }
    return found;
  }

  if (context.pool != nullptr) {
    context.pool->EnsureThreads(workerCount);
    std::vector<std::vector<FoundItem>> results(
        static_cast<std::size_t>(workerCount));
    std::vector<std::future<void>> tasks;
    tasks.reserve(static_cast<std::size_t>(workerCount));
    const WaitForAll waitForAll{tasks};
    for (int band = 0; band < workerCount; ++band) {
      try {
        tasks.push_back(context.pool->Run([&, band] {
          results[static_cast<std::size_t>(band)] = bandScan(band);
        }));
      } catch (...) {
        // Release the tasks already started; their results are discarded.
        if (work.prepareShare) prepared.count_down(workerCount - band);
        throw;
      }
    }
    for (int band = 0; band < workerCount; ++band) {
      tasks[static_cast<std::size_t>(band)].get();
      const std::vector<FoundItem>& hits =
          results[static_cast<std::size_t>(band)];
      found.insert(found.end(), hits.begin(), hits.end());
    }
  } else {
    // Destroying a future of std::async waits for its task, so on every way
    // out, an exception included, all started tasks have ended.
    std::vector<std::future<std::vector<FoundItem>>> bands;
    bands.reserve(static_cast<std::size_t>(workerCount));
    for (int band = 0; band < workerCount; ++band) {
      try {
        bands.push_back(std::async(std::launch::async, bandScan, band));
      } catch (...) {
        if (work.prepareShare) prepared.count_down(workerCount - band);
        throw;
      }
    }
    for (auto& band : bands) {
      std::vector<FoundItem> hits = band.get();
      found.insert(found.end(), hits.begin(), hits.end());
    }
  }
  const int leftoverFirstRow = y1 + workerCount * bandHeight;
  if (leftoverFirstRow < y2) {
    std::vector<FoundItem> hits = scan(leftoverFirstRow, y2, leftoverTime);
    found.insert(found.end(), hits.begin(), hits.end());
  }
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
  work.scanBand = [=](int bandY1, int bandY2) {
    return scan(x1, bandY1, x2, bandY2, screen, pattern, accuracy,
                maxFoundCount, colorDeviation);
  };
  return SearchBands(work, processorCount, y1, y2, context);
}

}  // namespace tarvex
