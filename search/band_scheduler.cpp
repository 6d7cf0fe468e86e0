#include "search/band_scheduler.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "base/spin_wait.h"
#include "search/row_shares.h"
#include "search/worker_pool.h"

namespace tarvex {

void ClearBandTimes(BandTimes* times, int taskCount) {
  if (times == nullptr) return;
  times->bandNanoseconds.assign(static_cast<std::size_t>(taskCount), 0);
  times->leftoverNanoseconds = 0;
}

RowScheduling ChooseScheduling(int maxFoundCount, bool mayShareRows) {
  return mayShareRows && maxFoundCount <= 0 ? RowScheduling::kSharedRows
                                            : RowScheduling::kFixedBands;
}

std::vector<FoundItem> ScheduleRows(RowScheduling scheduling,
                                    const BandWork& work, int y1, int y2,
                                    const BandTasks& tasks) {
  return scheduling == RowScheduling::kSharedRows
             ? ScanSharedRows(work, y1, y2, tasks)
             : ScanFixedBands(work, y1, y2, tasks);
}

namespace {

using Clock = std::chrono::steady_clock;

// Rows a fixed band's scan covers at a time when its rows are independent.
constexpr int kPieceRows = 16;

// Rows a task takes from its share at a time when tasks share rows. Each
// take is a scan call of its own, a noticeable part of a row's scan: a row
// at a time measured slower than 8 at a time, and 16 or 32 no faster.
constexpr std::uint32_t kRowsATake = 8;

// The hits all scans of a search have found so far, against kMaxHits.
class HitCount {
 public:
  // Adds `hits`; throws std::length_error once the search holds more than
  // kMaxHits.
  void Add(std::size_t hits) {
    // Most rows hold no hit: they leave the shared count alone.
    if (hits == 0) return;
    if (count_.fetch_add(hits, std::memory_order_relaxed) + hits > kMaxHits) {
      throw std::length_error("more than " + std::to_string(kMaxHits) +
                              " hits, the most a search holds");
    }
  }

 private:
  std::atomic<std::size_t> count_{0};
};

// Returns the hits of rows [first, end) scanned by `task`, adding the time
// it took to `nanoseconds` when given, and their number to `count`.
std::vector<FoundItem> TimedScan(const BandWork& work, int task, int first,
                                 int end, std::int64_t* nanoseconds,
                                 HitCount& count) {
  const Clock::time_point start = Clock::now();
  std::vector<FoundItem> hits = work.scanRows(task, first, end);
  if (nanoseconds != nullptr) {
    *nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(
                        Clock::now() - start)
                        .count();
  }
  count.Add(hits.size());
  return hits;
}

// Returns the hits of the band of rows [first, end), scanned at once or,
// when its rows are independent, in pieces, the hits held checked after
// each.
std::vector<FoundItem> ScanBand(const BandWork& work, int task, int first,
                                int end, std::int64_t* nanoseconds,
                                HitCount& count) {
  if (!work.rowsIndependent) {
    return TimedScan(work, task, first, end, nanoseconds, count);
  }
  std::vector<FoundItem> hits;
  for (int piece = first; piece < end; piece += kPieceRows) {
    const std::vector<FoundItem> part =
        TimedScan(work, task, piece, std::min(piece + kPieceRows, end),
                  nanoseconds, count);
    hits.insert(hits.end(), part.begin(), part.end());
  }
  return hits;
}

// Runs task(0) .. task(count - 1) at the same time: the first on the calling
// thread, which would otherwise only wait, the others on the pool's threads
// (WorkerPool::RunTogether). When not enough threads can be started, the
// tasks from there on are not run: `notStarted(first)` is told the first of
// them before task(0) runs. Returns how many ran, once all have ended.
int RunTasks(WorkerPool& pool, int count, const std::function<void(int)>& task,
             const std::function<void(int)>& notStarted) {
  if (count <= 0) return 0;
  int running = count;
  try {
    pool.EnsureThreads(count - 1);
  } catch (const std::system_error&) {
    running = pool.ThreadCount() + 1;  // the tasks started do the work
  }
  if (running < count) notStarted(running);
  pool.RunTogether(running, task);
  return running;
}

// The pool a search runs on: the caller's, or one of its own made only
// when there is none.
class PoolOf {
 public:
  explicit PoolOf(WorkerPool* given) : given_(given) {
    if (given_ == nullptr) own_.emplace();
  }
  WorkerPool& operator*() { return given_ != nullptr ? *given_ : *own_; }

 private:
  WorkerPool* given_;
  std::optional<WorkerPool> own_;
};

// How many of `taskCount` tasks a search plans for: all, or fewer when
// asked.
int PlannedTasks(const BandTasks& tasks, int taskCount) {
  return tasks.maxRunning > 0 ? std::min(taskCount, tasks.maxRunning)
                              : taskCount;
}

// Has every task prepare its share, then wait for all shares before it
// scans. The calling thread also prepares the shares of tasks that could
// not be started. The shares end within microseconds of each other, so the
// tasks wait awake (for a millisecond at most) rather than sleep until the
// last one wakes them.
class Preparation {
 public:
  Preparation(const BandWork& work, int shareCount)
      : work_(work),
        shareCount_(shareCount),
        unprepared_(work.prepareShare ? shareCount : 0) {}

  void Prepare(int task) {
    if (!work_.prepareShare) return;
    if (task == 0) {
      for (int share = firstUnstarted_; share < shareCount_; ++share) {
        work_.prepareShare(share, shareCount_);
        CountDown(unprepared_);
      }
    }
    work_.prepareShare(task, shareCount_);
    CountDown(unprepared_);
    WaitUntilZero(unprepared_, std::chrono::milliseconds(1));
  }
  // Tasks [first, shareCount) will not run; called before task 0 runs.
  void NotStarted(int first) { firstUnstarted_ = first; }

 private:
  const BandWork& work_;
  int shareCount_;
  std::atomic<int> unprepared_;
  int firstUnstarted_ = 0x7fffffff;
};

// Returns the parts' hits in order, in a result allocated once: growing it
// hit by hit costs a fresh block and its page faults at every doubling.
std::vector<FoundItem> Gather(std::vector<std::vector<FoundItem>>& parts) {
  std::size_t total = 0;
  for (const std::vector<FoundItem>& hits : parts) total += hits.size();
  std::vector<FoundItem> found;
  found.reserve(total);
  for (std::vector<FoundItem>& hits : parts) {
    found.insert(found.end(), hits.begin(), hits.end());
    hits = {};
  }
  return found;
}

std::int64_t* TaskTime(const BandTasks& tasks, int task) {
  return tasks.times != nullptr
             ? &tasks.times->bandNanoseconds[static_cast<std::size_t>(task)]
             : nullptr;
}

// Cuts the next search's shares of `costs`' rows, into costs.nextEnds (as
// many as it holds), while tasks may still write the times of their last
// rows.
void CutNextShares(RowCosts& costs) {
  std::vector<std::uint32_t>& rows = costs.nanoseconds;
  CutByCost(
      static_cast<std::uint32_t>(rows.size()),
      [&rows](std::uint32_t row) {
        return std::atomic_ref<std::uint32_t>(rows[row]).load(
            std::memory_order_relaxed);
      },
      static_cast<int>(costs.nextEnds.size()), costs.nextEnds.data());
}

// Hits of consecutive rows one task scanned, from `firstRow` (the first row
// with a hit) on.
struct RowPiece {
  int firstRow;
  std::vector<FoundItem> hits;
};

// Readies `costs` for a search of a zone whose rows start at `y1`: emptied
// when the zone is not the one the costs were of; `shares` cut where the
// search before cut them for this one, where it did; room for the first
// task to cut the next search's shares into.
void PrepareRowCosts(RowCosts& costs, int y1, std::uint32_t rowCount,
                     std::vector<RowShare>& shares, int planned) {
  if (costs.firstRow != y1 || costs.nanoseconds.size() != rowCount) {
    costs.firstRow = y1;
    costs.nanoseconds.assign(rowCount, 0);
    costs.nextEnds.clear();
  }
  SetShareEnds(costs.nextEnds, rowCount, shares);
  costs.nextEnds.resize(static_cast<std::size_t>(planned));
}

// Records that rows [row, row + rows) took `nanoseconds` in all: each row's
// cost becomes the mean of its last and this time.
inline void RecordRowCosts(RowCosts& costs, std::uint32_t row,
                           std::uint32_t rows, std::int64_t nanoseconds) {
  const auto each = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
      nanoseconds / rows, 1, std::numeric_limits<std::uint32_t>::max()));
  for (std::uint32_t r = row; r < row + rows; ++r) {
    std::atomic_ref<std::uint32_t> cost(costs.nanoseconds[r]);
    const std::uint32_t before = cost.load(std::memory_order_relaxed);
    cost.store(before != 0 ? before / 2 + each / 2 : each,
               std::memory_order_relaxed);
  }
}

// Returns the hits of every task's pieces in row order.
std::vector<FoundItem> GatherPieces(
    std::vector<std::vector<RowPiece>>& pieces) {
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
  return Gather(results);
}

}  // namespace

std::vector<FoundItem> ScanFixedBands(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks) {
  const int bands = BandTaskCount(tasks.processorCount);
  ClearBandTimes(tasks.times, bands);
  std::int64_t* const leftoverTime =
      tasks.times != nullptr ? &tasks.times->leftoverNanoseconds : nullptr;
  if (bands == 0) {
    if (tasks.running != nullptr) *tasks.running = 1;
    if (work.prepareShare) work.prepareShare(0, 1);
    if (y1 >= y2) return {};
    HitCount count;
    return ScanBand(work, 0, y1, y2, leftoverTime, count);
  }
  const int planned = PlannedTasks(tasks, bands);
  Preparation preparation(work, planned);
  const int bandHeight = (y2 - y1) / bands;
  std::vector<std::vector<FoundItem>> results(static_cast<std::size_t>(bands));
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(bands));
  // Each task takes the next band not yet taken; with a task a band, each
  // scans one.
  std::atomic<int> nextBand{0};
  HitCount count;
  PoolOf pool(tasks.pool);
  const int running = RunTasks(
      *pool, planned,
      [&](int task) {
        preparation.Prepare(task);
        for (int band = nextBand++; band < bands; band = nextBand++) {
          const int first = y1 + band * bandHeight;
          const int end = first + bandHeight;
          try {
            results[static_cast<std::size_t>(band)] =
                ScanBand(work, task, first, end, TaskTime(tasks, band), count);
          } catch (...) {
            failures[static_cast<std::size_t>(band)] = std::current_exception();
          }
        }
      },
      [&](int first) { preparation.NotStarted(first); });
  if (tasks.running != nullptr) *tasks.running = running;
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  const int leftoverFirstRow = y1 + bands * bandHeight;
  // Every task has ended: the leftover rows may take the first one's place.
  if (leftoverFirstRow < y2) {
    results.push_back(
        ScanBand(work, 0, leftoverFirstRow, y2, leftoverTime, count));
  }
  return Gather(results);
}

std::vector<FoundItem> ScanSharedRows(const BandWork& work, int y1, int y2,
                                      const BandTasks& tasks) {
  const int taskCount =
      TaskCount(RowScheduling::kSharedRows, tasks.processorCount);
  if (taskCount == 1) {
    // One processor: its one task is the calling thread, and its time is
    // that task's.
    ClearBandTimes(tasks.times, 1);
    if (tasks.running != nullptr) *tasks.running = 1;
    if (work.prepareShare) work.prepareShare(0, 1);
    if (y1 >= y2) return {};
    HitCount count;
    return ScanBand(work, 0, y1, y2, TaskTime(tasks, 0), count);
  }
  const int planned = PlannedTasks(tasks, taskCount);
  if (planned < 2) return ScanFixedBands(work, y1, y2, tasks);
  ClearBandTimes(tasks.times, taskCount);
  Preparation preparation(work, planned);
  const auto rowCount = static_cast<std::uint32_t>(y2 - y1);
  RowCosts* const costs = tasks.rowCosts;
  // The shares of tasks that could not be started are taken by the others.
  std::vector<RowShare> shares = ShareRows(planned, rowCount);
  if (costs != nullptr) PrepareRowCosts(*costs, y1, rowCount, shares, planned);
  std::vector<std::vector<RowPiece>> pieces(static_cast<std::size_t>(planned));
  std::vector<std::exception_ptr> failures(static_cast<std::size_t>(planned));
  std::atomic<bool> stop{false};
  std::atomic<bool> nextSharesCut{false};
  HitCount count;
  PoolOf pool(tasks.pool);
  const int running = RunTasks(
      *pool, planned,
      [&](int task) {
        preparation.Prepare(task);
        std::vector<RowPiece>& own = pieces[static_cast<std::size_t>(task)];
        RowShare& share = shares[static_cast<std::size_t>(task)];
        share.started.store(true, std::memory_order_relaxed);
        // Summed here and stored once: the tasks' entries lie side by side.
        std::int64_t busy = 0;
        std::uint32_t row = 0;
        // Whether own.back() holds the hits of the run of consecutive rows
        // being scanned. A run gets a piece only once it has a hit: most
        // rows have none, and a search with few hits then has few pieces to
        // order, and little the pool's threads allocated to free.
        bool pieceOpen = false;
        // Whether the rows taken follow the task's last ones: the first
        // take of a run also splits the rows it shares with the rows above
        // it, which is not what its rows cost.
        bool continuing = false;
        try {
          while (!stop.load(std::memory_order_relaxed)) {
            std::uint32_t rows = 0;
            if (!TakeFirstRows(share, kRowsATake, row, rows)) {
              if (!TakeBottomOfLargest(shares, share)) {
                // No rows are left to take: the first task to find none
                // cuts the next search's shares while the others end their
                // last rows.
                if (costs != nullptr &&
                    !nextSharesCut.exchange(true, std::memory_order_relaxed)) {
                  CutNextShares(*costs);
                }
                break;
              }
              pieceOpen = false;  // the rows taken follow others' rows
              continuing = false;
              continue;
            }
            const int first = y1 + static_cast<int>(row);
            const std::int64_t busyBefore = busy;
            std::vector<FoundItem> hits =
                TimedScan(work, task, first, first + static_cast<int>(rows),
                          &busy, count);
            if (costs != nullptr && continuing) {
              RecordRowCosts(*costs, row, rows, busy - busyBefore);
            }
            continuing = true;
            if (hits.empty()) continue;
            if (!pieceOpen) {
              own.push_back({first, {}});
              pieceOpen = true;
            }
            own.back().hits.insert(own.back().hits.end(), hits.begin(),
                                   hits.end());
          }
        } catch (...) {
          failures[static_cast<std::size_t>(task)] = std::current_exception();
          stop = true;  // the others stop early
        }
        if (std::int64_t* time = TaskTime(tasks, task)) *time = busy;
      },
      [&](int first) { preparation.NotStarted(first); });
  if (tasks.running != nullptr) *tasks.running = running;
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return GatherPieces(pieces);
}

}  // namespace tarvex
