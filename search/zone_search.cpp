#include "zone_search.h"

#include <sched.h>

#include <future>
#include <thread>

#include "band_scan.h"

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

std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation) {
  return SearchZoneWith(SearchBand, LogicalProcessorCount(), x1, y1, x2, y2,
                        screen, pattern, accuracy, maxFoundCount,
                        colorDeviation);
}

std::vector<FoundItem> SearchZoneWith(BandScan scan, int processorCount,
                                      int x1, int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation) {
  std::vector<FoundItem> found;
  const int workerCount = processorCount - 1;
  int leftoverFirstRow = y1;
  if (workerCount > 0) {
    const int bandHeight = (y2 - y1) / workerCount;
    // Destroying a future of std::async waits for its task, so on every way
    // out, an exception included, all started tasks have ended.
    std::vector<std::future<std::vector<FoundItem>>> bands;
    bands.reserve(static_cast<std::size_t>(workerCount));
    for (int band = 0; band < workerCount; ++band) {
      const int first = y1 + band * bandHeight;
      bands.push_back(std::async(std::launch::async, scan, x1, first, x2,
                                 first + bandHeight, screen, pattern, accuracy,
                                 maxFoundCount, colorDeviation));
    }
    for (auto& band : bands) {
      std::vector<FoundItem> hits;
      try {
        hits = band.get();
      } catch (...) {
        for (auto& other : bands) {
          if (other.valid()) other.wait();
        }
        throw;
      }
      found.insert(found.end(), hits.begin(), hits.end());
    }
    leftoverFirstRow = y1 + workerCount * bandHeight;
  }
  if (leftoverFirstRow < y2) {
    std::vector<FoundItem> hits =
        scan(x1, leftoverFirstRow, x2, y2, screen, pattern, accuracy,
             maxFoundCount, colorDeviation);
    found.insert(found.end(), hits.begin(), hits.end());
  }
  return found;
}

}  // namespace tarvex
