// How many tasks a search runs on how many processors, how they divide the
// rows, and how long each scanned.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvex {

// How the band tasks divide the zone's rows: the specified bands of equal
// height, or shares that tasks take rows from as they become free (only
// without a hit limit, which counts per band).
enum class RowScheduling { kFixedBands, kSharedRows };

// How long each band task scanned, for a picture of how evenly the tasks
// share the work: one entry per band task, and the rows left over.
struct BandTimes {
  std::vector<std::int64_t> bandNanoseconds;
  std::int64_t leftoverNanoseconds = 0;  // 0 when there were none
};

// Returns the number of processors this process may run on (its affinity
// mask), falling back to std::thread::hardware_concurrency(); at least 1.
int LogicalProcessorCount();

// Returns how many band tasks a search on `processorCount` processors
// starts: one processor fewer, as the calling thread scans the leftover rows.
int BandTaskCount(int processorCount);

// Returns how many tasks scan at once under `scheduling`: the fixed bands'
// BandTaskCount, or, with shared rows, where no band is left over, one a
// processor, the calling thread's included.
int TaskCount(RowScheduling scheduling, int processorCount);

}  // namespace tarvex
