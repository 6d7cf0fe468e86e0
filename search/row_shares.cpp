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
  return EndOf(rows) - FirstOf(rows);
}

std::vector<RowShare> ShareRows(int taskCount, std::uint32_t rowCount) {
  const int count = taskCount < 1 ? 1 : taskCount;
  std::vector<RowShare> shares(static_cast<std::size_t>(count));
  const auto boundary = [&](int task) {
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

std::vector<RowShare> ShareRowsByCost(int taskCount,
                                      const std::vector<float>& rowCosts) {
  const int count = taskCount < 1 ? 1 : taskCount;
  const auto rowCount = static_cast<std::uint32_t>(rowCosts.size());
  double known = 0;
  std::uint32_t knownRows = 0;
  for (const float cost : rowCosts) {
    if (cost > 0) {
      known += cost;
      ++knownRows;
    }
  }
  if (knownRows == 0) return ShareRows(count, rowCount);
  const double unknown = known / knownRows;
  const double total = known + unknown * (rowCount - knownRows);
  std::vector<RowShare> shares(static_cast<std::size_t>(count));
  std::uint32_t row = 0;
  double before = 0;  // the cost of rows [0, row)
  for (int task = 0; task < count; ++task) {
    const std::uint32_t first = row;
    if (task == count - 1) {
      row = rowCount;
    } else {
      // The share ends at the row boundary nearest its part of the total.
      const double end = total * (task + 1) / count;
      while (row < rowCount) {
        const double cost = rowCosts[row] > 0 ? rowCosts[row] : unknown;
        if (before + cost / 2 > end) break;
        before += cost;
        ++row;
      }
    }
    shares[static_cast<std::size_t>(task)].rows = PackRows(first, row);
  }
  return shares;
}

bool TakeFirstRows(RowShare& share, std::uint32_t most, std::uint32_t& first,
                   std::uint32_t& count) {
  std::uint64_t rows = share.rows.load();
  while (RowsLeft(rows) > 0) {
    const std::uint32_t taken = std::max(std::min(most, RowsLeft(rows)), 1u);
    if (share.rows.compare_exchange_weak(
            rows, PackRows(FirstOf(rows) + taken, EndOf(rows)))) {
      first = FirstOf(rows);
      count = taken;
      return true;
    }
  }
  return false;
}

bool TakeHalfOfLargest(std::vector<RowShare>& shares, RowShare& own) {
  for (;;) {
    RowShare* largest = nullptr;
    std::uint64_t largestRows = 0;
    for (RowShare& share : shares) {
      const std::uint64_t rows = share.rows.load();
      if (RowsLeft(rows) > RowsLeft(largestRows)) {
        largest = &share;
        largestRows = rows;
      }
    }
    if (largest == nullptr) return false;
    const std::uint32_t first = FirstOf(largestRows);
    const std::uint32_t end = EndOf(largestRows);
    // The thief leaves the share's first row where it is, so its owner's
    // front never passes the new end.
    const std::uint32_t middle = end - (end - first + 1) / 2;
    if (largest->rows.compare_exchange_strong(largestRows,
                                              PackRows(first, middle))) {
      own.rows.store(PackRows(middle, end));
      return true;
    }
  }
}

}  // namespace tarvex
