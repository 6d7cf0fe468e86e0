/*
 * Splits a run of rows into one packed range per task and then moves rows between tasks while they
 * run. The split, by length or by given ends, comes before the tasks start taking. From then on,
 * front takes and bottom takes compete for the same atomic word, and a swap succeeds only if
 * neither bound has changed since it was read, so no row is handed out twice.
 */
#include "search/row_shares.h"

#include <algorithm>

namespace tarvex {

std::uint64_t PackRows(std::uint32_t first, std::uint32_t end) {
  return (std::uint64_t{first} << 32) | end;
}

std::uint32_t FirstOf(std::uint64_t rows) {
  return static_cast<std::uint32_t>(rows >> 32);
}

std::uint32_t EndOf(std::uint64_t rows) {
  return static_cast<std::uint32_t>(rows);
}

std::uint32_t RowsLeft(std::uint64_t rows) {
  // Unsigned: a first above end would wrap to a huge count.
  return EndOf(rows) - FirstOf(rows);
}

std::vector<RowShare> ShareRows(int taskCount, std::uint32_t rowCount) {
  const int count = taskCount < 1 ? 1 : taskCount;
  std::vector<RowShare> shares(static_cast<std::size_t>(count));
  const auto boundary = [&](int task) {
    // The product needs 64 bits. Neighbours compute the same boundary, so no row is lost: 10 rows
    // for 4 tasks cut at 0, 2, 5, 7, 10.
    return static_cast<std::uint32_t>(std::uint64_t{rowCount} *
                                      static_cast<std::uint64_t>(task) /
                                      static_cast<std::uint64_t>(count));
  };
  for (int task = 0; task < count; ++task) {
    shares[static_cast<std::size_t>(task)].rows =
        PackRows(boundary(task), boundary(task + 1));
  }
  return shares;
}

bool SetShareEnds(const std::vector<std::uint32_t>& ends,
                  std::uint32_t rowCount, std::vector<RowShare>& shares) {
  // Equal neighbouring ends pass and give an empty share.
  if (ends.size() != shares.size() || ends.empty() || ends.back() != rowCount ||
      !std::is_sorted(ends.begin(), ends.end())) {
    return false;
  }
  std::uint32_t first = 0;
  for (std::size_t share = 0; share < shares.size(); ++share) {
    shares[share].rows = PackRows(first, ends[share]);
    first = ends[share];
  }
  return true;
}

bool TakeFirstRows(RowShare& share, std::uint32_t most, std::uint32_t& first,
                   std::uint32_t& count) {
  std::uint64_t rows = share.rows.load();
  while (RowsLeft(rows) > 0) {
    // At least 1, as a `most` of 0 would report success without advancing.
    const std::uint32_t taken = std::max(std::min(most, RowsLeft(rows)), 1u);
    // A failed swap reloads `rows`, so the loop tests again for emptiness; a successful one leaves
    // the old word, whose first row is the one taken.
    if (share.rows.compare_exchange_weak(
            rows, PackRows(FirstOf(rows) + taken, EndOf(rows)))) {
      first = FirstOf(rows);
      count = taken;
      return true;
    }
  }
  return false;
}

bool TakeBottomOfLargest(std::vector<RowShare>& shares, RowShare& own) {
  for (;;) {
    RowShare* largest = nullptr;
    std::uint64_t largestRows = 0;
    std::uint32_t taken = 0;
    for (RowShare& share : shares) {
      const std::uint64_t rows = share.rows.load();
      const std::uint32_t left = RowsLeft(rows);
      if (left <= RowsLeft(largestRows)) continue;
      // Rows a thief takes from the share.
      const std::uint32_t take =
          !share.started.load(std::memory_order_relaxed) ? (left + 1) / 2
          : left > kStealCostRows ? (left - kStealCostRows + 1) / 2
                                  : 0;
      // Skipped before it can become the largest, so a smaller share that has not started can
      // still be chosen. Of 12 rows, a started share gives up (12 - 5 + 1) / 2 = 4, an unstarted
      // one 6.
      if (take == 0) continue;
      largest = &share;
      largestRows = rows;
      taken = take;
    }
    if (largest == nullptr) return false;
    // A started task keeps kStealCostRows rows at least, its first among
    // them, so its front never passes the new end.
    const std::uint32_t first = FirstOf(largestRows);
    const std::uint32_t end = EndOf(largestRows);
    const std::uint32_t middle = end - taken;
    // Failure means the share changed since it was read, so all shares are compared anew.
    if (largest->rows.compare_exchange_strong(largestRows,
                                              PackRows(first, middle))) {
      // A plain store suffices because thieves pass over an empty share. Until it lands, the moved
      // rows are in no share, and another thief may find nothing.
      own.rows.store(PackRows(middle, end));
      return true;
    }
  }
}

}  // namespace tarvex
