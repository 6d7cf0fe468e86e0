// The parallel search of a whole zone: equal bands of candidate rows, one per
// worker task, with the rows the split leaves over scanned last on the calling
// thread.
#pragma once

#include <vector>

#include "found_item.h"
#include "image_descriptor.h"

namespace tarvex {

// The type of a band scan: the candidates [x1, x2) x [y1, y2) of `screen`.
using BandScan = std::vector<FoundItem> (*)(int x1, int y1, int x2, int y2,
                                            const ImageDescriptor* screen,
                                            const ImageDescriptor* pattern,
                                            double accuracy, int maxFoundCount,
                                            int colorDeviation);

// Returns the number of processors this process may run on (its affinity
// mask), falling back to std::thread::hardware_concurrency(); at least 1.
int LogicalProcessorCount();

// Returns the hits in [x1, x2) x [y1, y2) by row and column, searched with the
// engine's band scan by LogicalProcessorCount() - 1 band tasks. Each scan
// applies maxFoundCount by itself. Requires 0 <= x1 <= x2 <= screen width,
// 0 <= y1 <= y2 <= screen height and a filled ToleranceTable.
std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation);

// As SearchZone, with `scan` for every band and processorCount - 1 band tasks
// (processorCount at least 1).
std::vector<FoundItem> SearchZoneWith(BandScan scan, int processorCount,
                                      int x1, int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation);

}  // namespace tarvex
