#include "search/zone_search.h"

#include <sched.h>

#include <future>
#include <latch>
#include <thread>

#include "search/fast_band_scan.h"
#include "search/reference_band_scan.h"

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

std::vector<FoundItem> SearchBands(const BandWork& work, int processorCount,
                                   int y1, int y2) {
  std::vector<FoundItem> found;
  const int workerCount = processorCount - 1;
  if (workerCount <= 0) {
    if (work.prepareShare) work.prepareShare(0, 1);
    return y1 < y2 ? work.scanBand(y1, y2) : found;
  }
  const int bandHeight = (y2 - y1) / workerCount;
  // Each task prepares its share, then waits for all shares before it scans.
  std::latch prepared(work.prepareShare ? workerCount : 0);
  // Destroying a future of std::async waits for its task, so on every way
  // out, an exception included, all started tasks have ended.
  std::vector<std::future<std::vector<FoundItem>>> bands;
  bands.reserve(static_cast<std::size_t>(workerCount));
  for (int band = 0; band < workerCount; ++band) {
    const int first = y1 + band * bandHeight;
    try {
      bands.push_back(
          std::async(std::launch::async,
                     [&work, &prepared, band, workerCount, first, bandHeight] {
                       if (work.prepareShare) {
                         work.prepareShare(band, workerCount);
                         prepared.arrive_and_wait();
                       }
                       return work.scanBand(first, first + bandHeight);
                     }));
    } catch (...) {
      // Release the tasks already started; their results are discarded.
      if (work.prepareShare) prepared.count_down(workerCount - band);
      throw;
    }
  }
  for (auto& band : bands) {
    std::vector<FoundItem> hits = band.get();
    found.insert(found.end(), hits.begin(), hits.end());
  }
  const int leftoverFirstRow = y1 + workerCount * bandHeight;
  if (leftoverFirstRow < y2) {
    std::vector<FoundItem> hits = work.scanBand(leftoverFirstRow, y2);
    found.insert(found.end(), hits.begin(), hits.end());
  }
  return found;
}

std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation) {
#ifdef TARVEX_REFERENCE_SCAN_ONLY
  return SearchZoneWith(ReferenceSearchBand, LogicalProcessorCount(), x1, y1,
                        x2, y2, screen, pattern, accuracy, maxFoundCount,
                        colorDeviation);
#else
  return FastSearchZone(LogicalProcessorCount(), x1, y1, x2, y2, screen,
                        pattern, accuracy, maxFoundCount, colorDeviation);
#endif
}

std::vector<FoundItem> SearchZoneWith(BandScan scan, int processorCount, int x1,
                                      int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation) {
  BandWork work;
  work.scanBand = [=](int bandY1, int bandY2) {
    return scan(x1, bandY1, x2, bandY2, screen, pattern, accuracy,
                maxFoundCount, colorDeviation);
  };
  return SearchBands(work, processorCount, y1, y2);
}

}  // namespace tarvex
