// The rows a band task still has to scan, and the two ways rows change hands
// while tasks share a zone's rows: a task takes the first row of its own
// share, and a task whose share is empty takes the bottom half of the
// largest share left. Both are lock-free: a share is one 64-bit word.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "search/thread_apart.h"

namespace tarvex {

// Rows [first, end) counted from the zone's top, packed as first << 32 | end
// so that one compare-and-swap changes both. Apart from the others
// (kThreadApartBytes), as its task writes it at every take beside the other
// tasks' shares.
struct alignas(kThreadApartBytes) RowShare {
  std::atomic<std::uint64_t> rows{0};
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
// each time splitting the rows below them again. 0 where a row's time is
// not known.
struct RowCosts {
  int firstRow = 0;  // the zone's first row, which nanoseconds[0] is
  std::vector<float> nanoseconds;
};

// Returns `taskCount` shares (at least 1) that cut rows [0, rowCosts.size())
// into adjacent runs of nearly equal cost, in row order; a row whose cost is
// not known costs the mean of those known, and with none known the runs are
// ShareRows'.
std::vector<RowShare> ShareRowsByCost(int taskCount,
                                      const std::vector<float>& rowCosts);

// Takes the first `most` rows of `share` (all it has where fewer, at least
// one) as [first, first + count); false when it has none.
bool TakeFirstRows(RowShare& share, std::uint32_t most, std::uint32_t& first,
                   std::uint32_t& count);

// Moves the bottom half of the largest share in `shares` (its last row when
// it has one left) into `own`, which must be empty; false when no share has
// rows left. Ties go to the first largest share.
bool TakeHalfOfLargest(std::vector<RowShare>& shares, RowShare& own);

}  // namespace tarvex
