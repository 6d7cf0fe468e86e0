// The scheduler: runs a scan over a zone's rows on band tasks, knowing
// nothing of the scan but the function that scans rows. Two ways to divide
// the rows: the specified fixed bands, and shared rows that free tasks take
// from busy ones.
#pragma once

#include <functional>
#include <vector>

#include "search/found_item.h"
#include "search/search.h"

namespace tarvex {

// What a search runs on its band tasks.
struct BandWork {
  // When set, runs once for every share [0, shareCount) of a preparation,
  // on the band tasks (on the calling thread when there are none); every
  // share has ended before the first row is scanned. Must not throw.
  std::function<void(int share, int shareCount)> prepareShare;
  // Returns the hits of candidate rows [y1, y2), by row and column. `task`
  // (0 .. BandTaskCount - 1, or 0 with no band tasks) is the band task that
  // scans them; no two scans of one task run at the same time.
  std::function<std::vector<FoundItem>(int task, int y1, int y2)> scanRows;
};

// Where the band tasks run and what is recorded of them.
struct BandTasks {
  int processorCount = 1;      // BandTaskCount(processorCount) tasks
  WorkerPool* pool = nullptr;  // without one, each task is a new thread
  BandTimes* times = nullptr;  // filled when given
};

// Returns the hits of rows [y1, y2) in the specified bands: BandTaskCount
// tasks scan bands of equal height, merged in band order, then the calling
// thread scans the rows left over. Every task has ended when it returns or
// throws.
std::vector<FoundItem> ScanFixedBands(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks);

// Returns the same hits as ScanFixedBands when every row can be scanned
// apart from its band (no hit limit): each task scans its own share of the
// rows from the top, a row at a time, and a task whose share is done takes
// the bottom half of the largest share left, so that no task waits for the
// busiest. Hits come out in row order. Needs at least two band tasks;
// fewer run the fixed bands.
std::vector<FoundItem> ScanSharedRows(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks);

// Returns how the rows are divided: shared only when there is no hit limit
// and `mayShareRows`.
RowScheduling ChooseScheduling(int maxFoundCount, bool mayShareRows);

// Runs `scheduling` over rows [y1, y2).
std::vector<FoundItem> ScheduleRows(RowScheduling scheduling,
                                    const BandWork& work, int y1, int y2,
                                    const BandTasks& tasks);

// Sets `times`, when given, to zero for the band tasks of processorCount.
void ClearBandTimes(BandTimes* times, int processorCount);

}  // namespace tarvex
