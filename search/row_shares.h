// The rows a band task still has to scan, and the two ways rows change hands
// while tasks share a zone's rows: a task takes the first row of its own
// share, and a task whose share is empty takes the bottom of the largest
// share left. Both are lock-free: a share is one 64-bit word.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "search/cache_spacing.h"

namespace tarvex {

// Rows [first, end) counted from the zone's top, packed as first << 32 | end
// so that one compare-and-swap changes both. Apart from the others
// (kThreadApartBytes), as its task writes it at every take beside the other
// tasks' shares.
struct alignas(kThreadApartBytes) RowShare {
  std::atomic<std::uint64_t> rows{0};
  // Set by the share's task as it starts: until then thieves take the
  // share down to nothing, as its task may start late or never.
  std::atomic<bool> started{false};
};

// Returns [first, end) packed into one word.
std::uint64_t PackRows(std::uint32_t first, std::uint32_t end);
std::uint32_t FirstOf(std::uint64_t rows);
std::uint32_t EndOf(std::uint64_t rows);

// Returns end - first; the front never passes the end.
std::uint32_t RowsLeft(std::uint64_t rows);

// Returns `taskCount` shares (at least 1) that cut rows [0, rowCount) into
// adjacent runs of nearly equal length, in row order.
std::vector<RowShare> ShareRows(int taskCount, std::uint32_t rowCount);

// What each row of a zone took to scan in the searches before, for cutting
// the next search's shares of the same rows to equal time rather than equal
// length: the rows of a screenshot differ in cost (a terminal's text, a
// title bar), and the task whose share holds the costliest ones otherwise
// ends last, its rows taken by others only a few at a time near the end,
// each time splitting the rows below them again.
struct RowCosts {
  int firstRow = 0;  // the zone's first row, which nanoseconds[0] is
  // By row, 0 where not known: the mean of its last time and the value
  // before, where there was one, so that a search whose processors ran
  // slower or faster for a while counts half (measured faster than the last
  // time alone). Written and read through std::atomic_ref while the tasks
  // run.
  std::vector<std::uint32_t> nanoseconds;
  // The shares' ends for the next search, cut by the first task to find
  // no rows left, while the others end their last: cut before the next
  // search's tasks, reading the times the tasks wrote from their caches
  // cost its calling thread more than the cut itself.
  std::vector<std::uint32_t> nextEnds;
};

// Writes into ends[0, shareCount) the ends of `shareCount` adjacent runs
// that cut rows [0, rowCount) into nearly equal cost, in row order, where
// cost(row) is each row's (0 where not known: such a row costs the mean of
// those known), and returns true; returns false, writing nothing, where no
// cost is known. Each share ends at the row boundary nearest its part of
// the total. Whole nanoseconds: integers sum without a chain of floating
// additions, each waiting for the one before.
template <class Cost>
bool CutByCost(std::uint32_t rowCount, Cost cost, int shareCount,
               std::uint32_t* ends) {
  std::uint64_t known = 0;
  std::uint32_t knownRows = 0;
  for (std::uint32_t row = 0; row < rowCount; ++row) {
    const std::uint32_t each = cost(row);
    known += each;
    knownRows += each != 0 ? 1 : 0;
  }
  if (knownRows == 0 || shareCount < 1) return false;
  const std::uint64_t unknown = (known + knownRows / 2) / knownRows;
  const std::uint64_t total = known + unknown * (rowCount - knownRows);
  std::uint32_t row = 0;
  std::uint64_t before = 0;  // the cost of rows [0, row)
  for (int share = 0; share + 1 < shareCount; ++share) {
    // A row goes in where at least its half lies within the share's part.
    const std::uint64_t twiceEnd = 2 * total *
                                   static_cast<std::uint64_t>(share + 1) /
                                   static_cast<std::uint64_t>(shareCount);
    while (row < rowCount) {
      const std::uint32_t each = cost(row);
      const std::uint64_t rowCost = each != 0 ? each : unknown;
      if (2 * before + rowCost > twiceEnd) break;
      before += rowCost;
      ++row;
    }
    ends[share] = row;
  }
  ends[shareCount - 1] = rowCount;
  return true;
}

// Gives `shares` the runs [0, ends[0]), [ends[0], ends[1]), ... and returns
// true; returns false, changing nothing, where `ends` does not cut rows
// [0, rowCount) into shares.size() runs in order.
bool SetShareEnds(const std::vector<std::uint32_t>& ends,
                  std::uint32_t rowCount, std::vector<RowShare>& shares);

// Takes the first `most` rows of `share` (all it has where fewer, at least
// one) as [first, first + count); false when it has none.
bool TakeFirstRows(RowShare& share, std::uint32_t most, std::uint32_t& first,
                   std::uint32_t& count);

// What a thief's first take costs beyond its rows, in rows scanned: it
// splits the rows below its first ones again (15 for a pattern 16 rows
// high), and reads its rows cold. Near a search's end, with the shares cut
// to equal time, many tasks run dry together, and each one that took a
// share's last row or two ended later than the share's owner would have
// (5 measured faster than no cost; 3 and 8 no better than 5).
inline constexpr std::uint32_t kStealCostRows = 5;

// Moves the bottom of the largest share in `shares` into `own`, which must
// be empty: of its L rows, where its task has started, the last
// (L - kStealCostRows + 1) / 2, so that the thief, which pays kStealCostRows
// more, and the task end together, and nothing where L <= kStealCostRows;
// where its task has not started, the bottom half, rounded up (its last row
// when it has one left). False when there is nothing to take. Ties go to
// the first largest share.
bool TakeBottomOfLargest(std::vector<RowShare>& shares, RowShare& own);

}  // namespace tarvex
