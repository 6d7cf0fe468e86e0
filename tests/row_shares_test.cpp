// The shares of a zone's rows that tasks take, and how they are cut.
#include "search/row_shares.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tarvex {
namespace {

// Shares as (first, end) pairs.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Spans(
    const std::vector<RowShare>& shares) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
  for (const RowShare& share : shares) {
    const std::uint64_t rows = share.rows.load();
    spans.emplace_back(FirstOf(rows), EndOf(rows));
  }
  return spans;
}

TEST(RowSharesTest, ShareRowsCutsAdjacentNearlyEqualRuns) {
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    int tasks;
    std::uint32_t rows;
    Spans_ want;
  };
  for (const Case& c : {
           Case{3, 10, {{0, 3}, {3, 6}, {6, 10}}},
           Case{4, 2, {{0, 0}, {0, 1}, {1, 1}, {1, 2}}},
           Case{1, 7, {{0, 7}}},
           Case{0, 7, {{0, 7}}},
           Case{2, 0, {{0, 0}, {0, 0}}},
       }) {
    EXPECT_EQ(Spans(ShareRows(c.tasks, c.rows)), c.want)
        << c.tasks << " tasks, " << c.rows << " rows";
  }
}

// ShareRows' shares of costs.size() rows, cut by CutByCost where a cost is
// known.
std::vector<RowShare> SharesCutByCost(int tasks,
                                      const std::vector<std::uint32_t>& costs) {
  const auto rowCount = static_cast<std::uint32_t>(costs.size());
  std::vector<RowShare> shares = ShareRows(tasks, rowCount);
  std::vector<std::uint32_t> ends(shares.size());
  if (CutByCost(
          rowCount, [&costs](std::uint32_t row) { return costs[row]; },
          static_cast<int>(ends.size()), ends.data())) {
    EXPECT_TRUE(SetShareEnds(ends, rowCount, shares));
  }
  return shares;
}

TEST(RowSharesTest, CutByCostCutsAdjacentRunsOfNearlyEqualCost) {
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    int tasks;
    std::vector<std::uint32_t> costs;
    Spans_ want;
  };
  for (const Case& c : {
           // No cost known: ShareRows' runs.
           Case{
               3, std::vector<std::uint32_t>(10, 0), {{0, 3}, {3, 6}, {6, 10}}},
           Case{2, {1, 1, 1, 1, 1, 1}, {{0, 3}, {3, 6}}},
           // Dear rows first: the first share holds fewer; the boundary is
           // the one nearest the half (10 of 28, not 20).
           Case{2, {10, 10, 1, 1, 1, 1, 1, 1, 1, 1}, {{0, 1}, {1, 10}}},
           Case{3, {1, 1, 1, 1, 1, 1, 6, 6, 6}, {{0, 6}, {6, 8}, {8, 9}}},
           // Rows not timed cost the mean of those timed.
           Case{2, {4, 0, 0, 4}, {{0, 2}, {2, 4}}},
           Case{2, {0, 0, 3, 1}, {{0, 2}, {2, 4}}},
           // More tasks than rows, and no rows.
           Case{4, {1, 1}, {{0, 1}, {1, 1}, {1, 2}, {2, 2}}},
           Case{2, {}, {{0, 0}, {0, 0}}},
           Case{0, {5, 1}, {{0, 2}}},
       }) {
    EXPECT_EQ(Spans(SharesCutByCost(c.tasks, c.costs)), c.want)
        << c.tasks << " tasks, " << c.costs.size() << " rows";
  }
}

TEST(RowSharesTest, SetShareEndsTakesOnlyEndsThatCutEveryRowInOrder) {
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const Spans_ equal = {{0, 3}, {3, 6}, {6, 10}};
  struct Case {
    std::vector<std::uint32_t> ends;
    bool taken;
    Spans_ want;
  };
  for (const Case& c : {
           Case{{2, 5, 10}, true, {{0, 2}, {2, 5}, {5, 10}}},
           Case{{0, 0, 10}, true, {{0, 0}, {0, 0}, {0, 10}}},
           Case{{2, 5, 9}, false, equal},   // not every row
           Case{{2, 5, 11}, false, equal},  // past the rows
           Case{{5, 2, 10}, false, equal},  // out of order
           Case{{5, 10}, false, equal},     // a share too few
           Case{{}, false, equal},
       }) {
    std::vector<RowShare> shares = ShareRows(3, 10);
    EXPECT_EQ(SetShareEnds(c.ends, 10, shares), c.taken);
    EXPECT_EQ(Spans(shares), c.want) << c.ends.size() << " ends";
  }
}

TEST(RowSharesTest, TakeFirstRowsUntilEmpty) {
  struct Case {
    std::uint32_t most;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> takes;
  };
  for (const Case& c : {
           Case{1, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},
           Case{2, {{5, 2}, {7, 2}, {9, 1}}}, Case{8, {{5, 5}}},
           Case{0, {{5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}}},  // at least one
       }) {
    RowShare share;
    share.rows = PackRows(5, 10);
    std::uint32_t first = 0, count = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> takes;
    while (TakeFirstRows(share, c.most, first, count)) {
      takes.emplace_back(first, count);
    }
    EXPECT_EQ(takes, c.takes) << "at most " << c.most;
    EXPECT_EQ(RowsLeft(share.rows.load()), 0u);
  }
}

TEST(RowSharesTest, TakeBottomOfLargest) {
  static_assert(kStealCostRows == 5, "the cases below take 5 rows");
  using Spans_ = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    std::vector<bool> started;  // by share, whether its task has
    Spans_ before;
    bool taken;
    std::pair<std::uint32_t, std::uint32_t> own;  // when taken
    Spans_ after;
  };
  for (const Case& c : {
           // Of the largest's 20 rows, the task keeps 12, the thief takes
           // 8: 5 rows more for the task, the thief's first take's cost.
           Case{{true, true, true},
                {{0, 2}, {2, 22}, {22, 31}},
                true,
                {14, 22},
                {{0, 2}, {2, 14}, {22, 31}}},
           Case{{true, true},
                {{0, 9}, {9, 10}},
                true,
                {7, 9},
                {{0, 7}, {9, 10}}},
           // One row more than the cost: it moves.
           Case{{true, true}, {{3, 9}, {9, 9}}, true, {8, 9}, {{3, 8}, {9, 9}}},
           // No more than the cost left anywhere.
           Case{{true, true},
                {{3, 8}, {8, 10}},
                false,
                {0, 0},
                {{3, 8}, {8, 10}}},
           // A tie goes to the first.
           Case{{true, true},
                {{0, 7}, {7, 14}},
                true,
                {6, 7},
                {{0, 6}, {7, 14}}},
           // Tasks not started: the bottom half of the largest, rounded
           // up, down to the last row.
           Case{{false, false, false},
                {{0, 2}, {2, 9}, {9, 12}},
                true,
                {5, 9},
                {{0, 2}, {2, 5}, {9, 12}}},
           Case{{false, false},
                {{3, 4}, {4, 4}},
                true,
                {3, 4},
                {{3, 3}, {4, 4}}},
           // The largest share gives its rows beyond the cost, its task
           // started, beside a smaller one whose task has not.
           Case{{true, false},
                {{0, 9}, {9, 14}},
                true,
                {7, 9},
                {{0, 7}, {9, 14}}},
           // Nothing left anywhere.
           Case{
               {true, true}, {{2, 2}, {7, 7}}, false, {0, 0}, {{2, 2}, {7, 7}}},
           Case{{false, false},
                {{2, 2}, {7, 7}},
                false,
                {0, 0},
                {{2, 2}, {7, 7}}},
       }) {
    std::vector<RowShare> shares(c.before.size());
    for (std::size_t n = 0; n < shares.size(); ++n) {
      shares[n].rows = PackRows(c.before[n].first, c.before[n].second);
      shares[n].started = c.started[n];
    }
    RowShare own;
    EXPECT_EQ(TakeBottomOfLargest(shares, own), c.taken);
    EXPECT_EQ(Spans(shares), c.after);
    if (c.taken) {
      EXPECT_EQ(FirstOf(own.rows.load()), c.own.first);
      EXPECT_EQ(EndOf(own.rows.load()), c.own.second);
    }
  }
}

}  // namespace
}  // namespace tarvex
