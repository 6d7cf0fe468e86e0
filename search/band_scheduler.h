// The scheduler: runs a scan over a zone's rows on band tasks, knowing
// nothing of the scan but the function that scans rows. Two ways to divide
// the rows: the specified fixed bands, and shared rows that free tasks take
// from busy ones.
#pragma once

#include <functional>
#include <vector>

#include "search/found_item.h"
#include "search/row_shares.h"
#include "search/task_counts.h"

namespace tarvex {

class WorkerPool;

// What a search runs on its band tasks.
struct BandWork {
  // When set, runs once for every share [0, shareCount) of a preparation,
  // on the band tasks (on the calling thread when there are none); every
  // share has ended before the first row is scanned. Must not throw.
  std::function<void(int share, int shareCount)> prepareShare;
  // Returns the hits of candidate rows [y1, y2), by row and column. `task`
  // (0 .. TaskCount(scheduling, processorCount) - 1, or 0 with no band
  // tasks) is the task that scans them; no two scans of one task run at the
  // same time.
  std::function<std::vector<FoundItem>(int task, int y1, int y2)> scanRows;
  // Whether a band may be scanned in pieces of rows with the same hits
  // (there is no hit limit): the fixed bands then check the number of hits
  // held between pieces, not only at a band's end.
  bool rowsIndependent = false;
};

// Where the band tasks run and what is recorded of them.
struct BandTasks {
  // The bands are those of BandTaskCount(processorCount) band tasks.
  int processorCount = 1;
  // Threads kept across searches; without one, the search starts its own.
  WorkerPool* pool = nullptr;
  BandTimes* times = nullptr;  // filled when given
  // At most this many tasks run at once (0: one a band), each taking the
  // next band or rows when free; fewer also when no more threads can be
  // started. The hits stay the same.
  int maxRunning = 0;
  int* running = nullptr;  // set to how many ran at once, when given
  // When given, the shared rows' shares are cut by these costs, which the
  // tasks then update with the times of their rows (kept by a caller that
  // searches the same zone again and again).
  RowCosts* rowCosts = nullptr;
};

// Returns the hits of rows [y1, y2) in the specified bands: BandTaskCount
// bands of equal height, scanned by as many tasks (fewer when
// `tasks.maxRunning` or the threads that could be started say so, each then
// scanning the next band not yet taken), merged in band order; then the
// calling thread scans the rows left over. A band's exception is raised once
// every band has ended, the first in band order.
std::vector<FoundItem> ScanFixedBands(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks);

// Returns the same hits as ScanFixedBands when every row can be scanned
// apart from its band (no hit limit): each task scans its own share of the
// rows from the top, a few rows at a time, and a task whose share is done takes
// the bottom of the largest share left (TakeBottomOfLargest), so that no task
// waits for the busiest. The tasks are TaskCount(kSharedRows, processorCount),
// one a processor, the calling thread's included. Hits come out in row order.
// Needs at least two tasks; fewer run the fixed bands. A task's exception stops
// the others and is raised once all have ended.
std::vector<FoundItem> ScanSharedRows(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks);

// Returns how the rows are divided: shared only when there is no hit limit
// and `mayShareRows`.
RowScheduling ChooseScheduling(int maxFoundCount, bool mayShareRows);

// Runs `scheduling` over rows [y1, y2).
std::vector<FoundItem> ScheduleRows(RowScheduling scheduling,
                                    const BandWork& work, int y1, int y2,
                                    const BandTasks& tasks);

// Sets `times`, when given, to zero for `taskCount` tasks.
void ClearBandTimes(BandTimes* times, int taskCount);

}  // namespace tarvex
