// The comparison's statistics against values worked out apart from the code
// under test (by enumerating every ordering, or from the textbook normal
// approximation, in a separate script).
#include "driver/comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex {
namespace {

struct UCase {
  const char* name;
  std::vector<double> first, second;
  double u, p;
};

class MannWhitneyTest : public ::testing::TestWithParam<UCase> {};

TEST_P(MannWhitneyTest, MatchesIndependentValues) {
  const UCase& c = GetParam();
  const UTest test = MannWhitneyU(c.first, c.second);
  EXPECT_DOUBLE_EQ(test.u, c.u) << c.name;
  EXPECT_NEAR(test.p, c.p, 1e-12) << c.name;
}

std::vector<double> Range(int first, int last) {
  std::vector<double> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MannWhitneyTest,
    ::testing::Values(
        // Exact: 1 of the 20 orderings of 3 and 3 is as extreme, each way.
        UCase{"ExactSeparated", {1, 2, 3}, {4, 5, 6}, 0, 0.1},
        UCase{"ExactReversed", {4, 5, 6}, {1, 2, 3}, 9, 0.1},
        UCase{"ExactOneSwap", {1, 2, 4}, {3, 5, 6}, 1, 0.2},
        UCase{"ExactUnequalSizes",
              {10, 20, 30, 40},
              {15, 25, 35, 45, 55},
              6,
              0.4126984126984127},
        // Normal approximation with continuity correction.
        UCase{"NormalSeparated", Range(1, 10), Range(11, 20), 0,
              0.0001826717911095504},
        // Ties: average ranks and the tie-corrected variance.
        UCase{"Ties", {1, 2, 2, 3}, {2, 3, 3, 4}, 3, 0.17203370892182296},
        UCase{"TiesNine", Range(5, 13), Range(1, 9), 68.5,
              0.014908315051868211}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChangeOfMedianTest, SameSamplesNoChange) {
  const std::vector<double> samples = {10, 11, 12, 10.5, 11.5, 13, 9.5};
  const MedianChange change = ChangeOfMedian(samples, samples);
  EXPECT_DOUBLE_EQ(change.percent, 0);
  EXPECT_LE(change.low, 0);
  EXPECT_GE(change.high, 0);
  EXPECT_STREQ(Verdict(change, MannWhitneyU(samples, samples), 2), "no change");
}

TEST(ChangeOfMedianTest, HalvedTimesAreFasterWithAnIntervalBelowZero) {
  const std::vector<double> before = {20,   21,   19, 22, 20.5,
                                      19.5, 21.5, 20, 23, 18.5};
  std::vector<double> after;
  for (const double value : before) after.push_back(value / 2);
  const MedianChange change = ChangeOfMedian(before, after);
  EXPECT_DOUBLE_EQ(change.percent, -50);
  EXPECT_LT(change.high, 0);
  EXPECT_LE(change.low, change.percent);
  EXPECT_GE(change.high, change.percent);
  EXPECT_STREQ(Verdict(change, MannWhitneyU(before, after), 2), "faster");
  EXPECT_STREQ(
      Verdict(ChangeOfMedian(after, before), MannWhitneyU(after, before), 2),
      "slower");
}

TEST(ChangeOfMedianTest, TheSameInputsGiveTheSameInterval) {
  const std::vector<double> a = {5, 7, 6, 9, 5.5, 6.5};
  const std::vector<double> b = {6, 6.5, 7.5, 8, 5, 9.5};
  const MedianChange first = ChangeOfMedian(a, b);
  const MedianChange second = ChangeOfMedian(a, b);
  EXPECT_EQ(first.low, second.low);
  EXPECT_EQ(first.high, second.high);
}

TEST(VerdictTest, ASmallChangeWithinTheNoiseIsNone) {
  // Significant and outside zero, but the interval reaches into a 2 %
  // threshold; beyond a 0.4 % one it is a change.
  const MedianChange change{-1, -1.5, -0.5};
  const UTest test{0, 0.001};
  EXPECT_STREQ(Verdict(change, test, 2), "no change");
  EXPECT_STREQ(Verdict(change, test, 0.4), "faster");
  EXPECT_STREQ(Verdict({-12, -21, -1.7}, test, 2), "no change");
  EXPECT_STREQ(Verdict({12, 2.1, 21}, test, 2), "slower");
  // Not significant: no change, however large.
  EXPECT_STREQ(Verdict({-30, -40, -20}, {0, 0.2}, 2), "no change");
}

}  // namespace
}  // namespace tarvex
