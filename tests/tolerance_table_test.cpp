/*
 * Checks which pattern values a filled tolerance table accepts for a screen value at each
 * deviation. Entries are read through one lookup helper and compared with expected windows, with
 * the bounds function and with the rule those bounds imply. Checks that need an unfilled table run
 * in child processes, so their fills never reach the parent. The others rely on their suite's
 * setup having filled the whole table first.
 */
#include "search/tolerance_table.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarvex {
namespace {

// The argument order matters: screen value, pattern value, deviation. The relation is not
// symmetric, so swapping the first two changes answers.
bool Within(int s, int p, int k) {
  return ToleranceTable[ToleranceIndex(s, p, k)] != 0;
}

// The accepted pattern values for screen value s, which must be one interval.
struct Window {
  int first;
  int last;
  bool operator==(const Window&) const = default;
};
// Walks the pattern values upwards, so each accepted value must directly follow the last one. A
// gap fails the test but the walk goes on; {-1, -1} means nothing was accepted.
Window AcceptedWindow(int s, int k) {
  Window window{-1, -1};
  for (int p = 0; p < 256; ++p) {
    if (!Within(s, p, k)) continue;
    if (window.first < 0) window.first = p;
    EXPECT_TRUE(window.last < 0 || window.last == p - 1)
        << "window for s=" << s << " k=" << k << " has a gap at " << p;
    window.last = p;
  }
  return window;
}

// The table is the process's own and never emptied, so what holds before a
// fill is seen in a process of its own: a death test's child, which the
// threadsafe style starts afresh rather than forks. It exits 0 when every
// check holds.
class FreshTableTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FreshTableTest, EmptyBeforeFill) {
  EXPECT_EXIT(
      {
        for (std::size_t n = 0; n < kToleranceTableSize; ++n) {
          if (ToleranceTable[n] != 0) std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(FreshTableTest, AFillFillsOnlyItsBlock) {
  // Range ends are exclusive but the highest deviation is inclusive, so the first fill covers
  // deviations 0 to 5. The second, with -1, must write nothing.
  EXPECT_EXIT(
      {
        BuildToleranceTable(10, 12, 10, 11, 5);
        bool held = Within(10, 10, 0) && Within(11, 10, 5) &&
                    !Within(12, 12, 0) &&  // outside the screen range
                    !Within(11, 11, 0) &&  // outside the pattern range
                    !Within(10, 10, 6);    // above the highest deviation
        BuildToleranceTable(20, 21, 20, 21, -1);
        held = held && !Within(20, 20, 0);
        std::_Exit(held ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

struct ToleranceRow {
  int k;
  // Distances accepted below and above the screen value, before clipping to 0..255. For k = 50,
  // 128 - 127 = 1 and 128 + 128 = 256, clipped to 255.
  int low, high;
  Window at0, at128, at255;
};

class ToleranceRowTest : public ::testing::TestWithParam<ToleranceRow> {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }
};

TEST_P(ToleranceRowTest, MatchesBoundsAndWindows) {
  const ToleranceRow& row = GetParam();
  const ToleranceBounds bounds = ToleranceBoundsFor(row.k);
  EXPECT_EQ(bounds.low, row.low);
  EXPECT_EQ(bounds.high, row.high);
  EXPECT_EQ(AcceptedWindow(0, row.k), row.at0);
  EXPECT_EQ(AcceptedWindow(128, row.k), row.at128);
  EXPECT_EQ(AcceptedWindow(255, row.k), row.at255);
}

INSTANTIATE_TEST_SUITE_P(
    TellingRows, ToleranceRowTest,
    ::testing::Values(
        ToleranceRow{0, 0, 0, {0, 0}, {128, 128}, {255, 255}},
        ToleranceRow{1, 2, 3, {0, 3}, {126, 131}, {253, 255}},
        ToleranceRow{2, 5, 6, {0, 6}, {123, 134}, {250, 255}},
        ToleranceRow{10, 25, 26, {0, 26}, {103, 154}, {230, 255}},
        ToleranceRow{20, 51, 51, {0, 51}, {77, 179}, {204, 255}},
        ToleranceRow{40, 102, 102, {0, 102}, {26, 230}, {153, 255}},
        ToleranceRow{50, 127, 128, {0, 128}, {1, 255}, {128, 255}},
        ToleranceRow{99, 252, 253, {0, 253}, {0, 255}, {3, 255}},
        ToleranceRow{100, 254, 255, {0, 255}, {0, 255}, {1, 255}}));

// Deviation 1 reaches 2 down and 3 up: 128 accepts up to 131, but 131 accepts only from 129.
TEST_F(ToleranceRowTest, IsNotSymmetric) {
  EXPECT_TRUE(Within(128, 131, 1));
  EXPECT_FALSE(Within(131, 128, 1));
}

// The low bound is 254 here, so 255 reaches down only to 1.
TEST_F(ToleranceRowTest, FullDeviationRejectsOnlyWhiteScreenOnBlackPattern) {
  for (int s = 0; s < 256; ++s) {
    for (int p = 0; p < 256; ++p) {
      ASSERT_EQ(Within(s, p, 100), !(s == 255 && p == 0)) << s << "," << p;
    }
  }
}

TEST_F(ToleranceRowTest, EveryEntryFollowsTheRule) {
  for (int k = 0; k <= 100; ++k) {
    const ToleranceBounds bounds = ToleranceBoundsFor(k);
    for (int s = 0; s < 256; ++s) {
      for (int p = 0; p < 256; ++p) {
        ASSERT_EQ(Within(s, p, k), s - bounds.low <= p && p <= s + bounds.high)
            << "s " << s << ", p " << p << ", k " << k;
      }
    }
  }
}

// Low rounds 2.55 * k down and high rounds it up: k = 10 gives 25 and 26. At 100 the formula would
// give a low of 255, not the expected 254, so the loop stops before it.
TEST_F(ToleranceRowTest, BoundsFollowExactIntegersBelowOneHundred) {
  for (int k = 0; k < 100; ++k) {
    EXPECT_EQ(ToleranceBoundsFor(k).low, 255 * k / 100) << k;
    EXPECT_EQ(ToleranceBoundsFor(k).high, (255 * k + 99) / 100) << k;
  }
}

}  // namespace
}  // namespace tarvex
