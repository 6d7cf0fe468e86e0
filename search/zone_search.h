// search/ holds the engine: tolerance table, plain and vectorised scans, zone
// search. The parallel search of a whole zone: equal bands of candidate rows,
// one per worker task, with the rows the split leaves over scanned last on the
// calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"

namespace tarvex {

// The type of a band scan: the candidates [x1, x2) x [y1, y2) of `screen`.
using BandScan = std::vector<FoundItem> (*)(int x1, int y1, int x2, int y2,
                                            const ImageDescriptor* screen,
                                            const ImageDescriptor* pattern,
                                            double accuracy, int maxFoundCount,
                                            int colorDeviation);

// What a search runs on its band tasks. `prepareShare(share, shareCount)`,
// when set, runs once for every share of the preparation, on the band tasks
// (on the calling thread when there are none), and every share has ended
// before the first band is scanned; it must not throw. `scanBand(task, y1, y2)`
// returns the hits of candidate rows [y1, y2), by row and column; `task`
// (0 .. processorCount - 2, or 0 with no band tasks) is the band task that
// scans them, and no two scans of one task run at the same time.
struct BandWork {
  std::function<void(int share, int shareCount)> prepareShare;
  std::function<std::vector<FoundItem>(int task, int y1, int y2)> scanBand;
  // Whether any row may be scanned apart from the rest of its band with the
  // same hits (there is no hit limit, which counts per band). The tasks of a
  // pool then take rows from one another as they become free, so that no
  // task waits for the busiest band.
  bool independentRows = false;
};

class WorkerPool;

// The scan a search runs: the vectorised one, or the plain reference scan.
enum class ScanEngine { kVector, kReference };

// How long each band scan took, for a picture of how evenly the bands share
// the work: one entry per band task, and the rows left over.
struct BandTimes {
  std::vector<std::int64_t> bandNanoseconds;
  std::int64_t leftoverNanoseconds = 0;  // 0 when there were none
};

// Sets `times`, when given, to zero for the band tasks of processorCount.
void ClearBandTimes(BandTimes* times, int processorCount);

// Where a search runs its band tasks and what it reports of them: without a
// pool, each task is a new thread (std::async).
struct SearchContext {
  WorkerPool* pool = nullptr;
  BandTimes* times = nullptr;
  // The vectorised scan's instruction set (one of FastScanTargets()), for
  // tests; 0 takes the best this processor runs.
  std::int64_t target = 0;
};

// Returns the number of processors this process may run on (its affinity
// mask), falling back to std::thread::hardware_concurrency(); at least 1.
int LogicalProcessorCount();

// Returns the hits of candidate rows [y1, y2): processorCount - 1 band tasks
// (processorCount at least 1) scan bands of equal height, merged in band
// order, then the calling thread scans the rows left over. Every task has
// ended when it returns or throws.
std::vector<FoundItem> SearchBands(const BandWork& work, int processorCount,
                                   int y1, int y2,
                                   const SearchContext& context = {});

// Returns the hits in [x1, x2) x [y1, y2) by row and column, searched with the
// engine's scan by LogicalProcessorCount() - 1 band tasks. Each scan applies
// maxFoundCount by itself. Requires 0 <= x1 <= x2 <= screen width,
// 0 <= y1 <= y2 <= screen height and a filled ToleranceTable.
std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation);

// As SearchZone, with `scan` for every band and processorCount - 1 band tasks
// (processorCount at least 1).
std::vector<FoundItem> SearchZoneWith(BandScan scan, int processorCount, int x1,
                                      int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation,
                                      const SearchContext& context = {});

// As SearchZone, with the scan `engine`, on `context`.
std::vector<FoundItem> SearchZoneUsing(ScanEngine engine, int x1, int y1,
                                       int x2, int y2,
                                       const ImageDescriptor* screen,
                                       const ImageDescriptor* pattern,
                                       double accuracy, int maxFoundCount,
                                       int colorDeviation,
                                       const SearchContext& context);

}  // namespace tarvex
