// The comparison's statistics against values worked out apart from the code
// under test (by enumerating every ordering, or from the textbook normal
// approximation, in a separate script).
#include "driver/comparison.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/run_report.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

// Checks the run comparison from its statistics down to its input file. Small samples go through
// MannWhitneyU and ChangeOfMedian, whose results Verdict turns into words and
// VerdictAcrossSessions widens by the machine's drift. A second group writes a valid JSON
// baseline, spoils one value at a time and expects ReadBaseline to throw a message naming it.
// Tests share no mutable state, so they may run in any order.
struct UCase {
  const char* name;
  std::vector<double> first, second;
  double u, p;
};

class MannWhitneyTest : public ::testing::TestWithParam<UCase> {};

TEST_P(MannWhitneyTest, MatchesIndependentValues) {
  const UCase& c = GetParam();
  const UTest test = MannWhitneyU(c.first, c.second);
  // u is a sum of whole and half counts, so it must match to rounding; p passes through longer
  // arithmetic and gets an absolute tolerance.
  EXPECT_DOUBLE_EQ(test.u, c.u) << c.name;
  EXPECT_NEAR(test.p, c.p, 1e-12) << c.name;
}

// Both ends are included: Range(1, 10) holds ten values, so the two samples of NormalSeparated do
// not overlap.
std::vector<double> Range(int first, int last) {
  std::vector<double> values;
  for (int v = first; v <= last; ++v) values.push_back(v);
  return values;
}

// u counts the pairs in which the first sample's value is the larger, with a tie as one half. In
// ExactOneSwap only 4 > 3 counts, so u = 1; two of the 20 orderings reach u <= 1, and doubling for
// both sides gives p = 0.2. In Ties the values 1, 2, 2, 3 add 0, 0.5, 0.5 and 2, so u = 3.
// Swapping the samples turns u into the product of the sizes minus u, as 0 becomes 9 in
// ExactReversed.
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
  // The interval may have a width even for equal samples, so it only has to contain 0.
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
  // The medians are 20.25 and 10.125, which is exactly -50 %.
  EXPECT_DOUBLE_EQ(change.percent, -50);
  EXPECT_LT(change.high, 0);
  EXPECT_LE(change.low, change.percent);
  EXPECT_GE(change.high, change.percent);
  EXPECT_STREQ(Verdict(change, MannWhitneyU(before, after), 2), "faster");
  // Swapping the samples makes the change +100 %: the percentage is relative to the first
  // argument, so the order of arguments sets the sign.
  EXPECT_STREQ(
      Verdict(ChangeOfMedian(after, before), MannWhitneyU(after, before), 2),
      "slower");
}

TEST(ChangeOfMedianTest, TheSameInputsGiveTheSameInterval) {
  const std::vector<double> a = {5, 7, 6, 9, 5.5, 6.5};
  const std::vector<double> b = {6, 6.5, 7.5, 8, 5, 9.5};
  const MedianChange first = ChangeOfMedian(a, b);
  const MedianChange second = ChangeOfMedian(a, b);
  // Compared exactly, not nearly: the resampling behind the interval must not depend on an earlier
  // call, or the same two files could get different verdicts.
  EXPECT_EQ(first.low, second.low);
  EXPECT_EQ(first.high, second.high);
}

TEST(ChangeOfMedianTest, AChangeFromAZeroMedianHasNoPercentage) {
  const std::vector<double> zero(12, 0.0);
  const std::vector<double> some = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The median of the first sample is the divisor, and here it is 0, so percent and both interval
  // ends are NaN rather than infinite.
  const MedianChange change = ChangeOfMedian(zero, some);
  EXPECT_TRUE(std::isnan(change.percent));
  EXPECT_TRUE(std::isnan(change.low) && std::isnan(change.high));
  // The test alone then decides: a rise it finds is slower.
  EXPECT_STREQ(Verdict(change, MannWhitneyU(some, zero), 2), "slower");
  // All 24 values tie, so u is 72, the middle of its range, and the tie-corrected variance is 0.
  // That must still end in a verdict of no change.
  EXPECT_STREQ(Verdict(ChangeOfMedian(zero, zero), MannWhitneyU(zero, zero), 2),
               "no change");
}

TEST(VerdictTest, AcrossSessionsTheMachinesDriftIsNoChange) {
  // The probe ran 10 % slower now, and one session moved 5 % within itself:
  // with a 2 % noise threshold a change must pass 1.02 x 1.10 x 1.05 =
  // 1.1781, +17.81 % or -15.12 %.
  const MachineDrift drift =
      DriftBetween({{1000, 5}, {1050, 5}}, {{1127, 5}, {1128, 5}});
  // Each side is averaged first: 1127.5 / 1025 = 1.10.
  EXPECT_NEAR(drift.betweenPercent, 10.0, 0.01);
  // The larger of the two movements counts, not their sum: 1050 / 1000 gives 5 %, 1128 / 1127 only
  // about 0.09 %.
  EXPECT_NEAR(drift.withinPercent, 5.0, 1e-9);
  EXPECT_NEAR(drift.AllowanceFactor(2), 1.02 * 1.10 * 1.05, 1e-3);
  // A p this small makes each case significant, which leaves the interval and the drift to decide.
  const UTest found{0, 0.001};
  struct Case {
    MedianChange change;
    const char* verdict;
  } const cases[] = {
      {{12, 8, 16}, kWithinDrift},     {{30, 25, 35}, "slower"},
      {{-20, -25, -15}, kWithinDrift}, {{-30, -35, -25}, "faster"},
      {{1, -1, 3}, "no change"},
  };
  // The interval's end nearer to zero must pass the limit, not the estimate: -20 lies beyond
  // -15.12, but its near end -15 does not, so it is within drift. The last case straddles zero and
  // is no change before drift matters.
  for (const Case& c : cases) {
    EXPECT_STREQ(VerdictAcrossSessions(c.change, found, 2, drift), c.verdict)
        << c.change.percent;
  }
  // Without probes on both sides the plain verdict stands.
  EXPECT_STREQ(VerdictAcrossSessions({12, 8, 16}, found, 2, std::nullopt),
               "slower");
}

TEST(VerdictTest, ASmallChangeWithinTheNoiseIsNone) {
  // Significant and outside zero, but the interval reaches into a 2 %
  // threshold; beyond a 0.4 % one it is a change.
  const MedianChange change{-1, -1.5, -0.5};
  const UTest test{0, 0.001};
  EXPECT_STREQ(Verdict(change, test, 2), "no change");
  EXPECT_STREQ(Verdict(change, test, 0.4), "faster");
  // Again the near end decides: -1.7 falls short of the 2 % threshold although the estimate is
  // -12, while 2.1 on the next line clears it.
  EXPECT_STREQ(Verdict({-12, -21, -1.7}, test, 2), "no change");
  EXPECT_STREQ(Verdict({12, 2.1, 21}, test, 2), "slower");
  // Not significant: no change, however large.
  EXPECT_STREQ(Verdict({-30, -40, -20}, {0, 0.2}, 2), "no change");
}

}  // namespace

// A baseline as --json writes it, cut to what ReadBaseline reads, with
// `samples` timed samples.
nlohmann::json BaselineDocument(int samples) {
  nlohmann::json sample = {{"warmup", false}};
  // Every phase gets a value, so that a refusal in a test comes from the one value it spoiled and
  // not from an absent key.
  for (const Phase& phase : kPhases) sample[phase.sampleKey] = 1000000;
  // The extra braces around the engine matter: they make "engines" an array holding one object,
  // which the loop below indexes with [0].
  nlohmann::json document = {
      {"engines",
       {{{"engine", "vector"}, {"samples", nlohmann::json::array()}}}},
      {"settings",
       {{"screen", "s.png"},
        {"pattern", "p.png"},
        {"accuracy", 80},
        {"colorDeviation", 0},
        {"maxFoundCount", -1},
        {"zone", {0, 0, 10, 10}}}},
      {"hitCount", 1},
      {"machine", {{"processorModel", "cpu"}, {"logicalProcessors", 2}}}};
  for (int n = 0; n < samples; ++n) {
    // Each sample gets its own search time, 1000000, 1000001 and so on; the other phases stay
    // equal.
    sample["searchNs"] = 1000000 + n;
    document["engines"][0]["samples"].push_back(sample);
  }
  return document;
}

struct BadBaselineCase {
  const char* name;
  std::vector<std::string> where;  // JSON pointer parts
  nlohmann::json value;
  const char* reason;
};

class BadBaselineTest : public ::testing::TestWithParam<BadBaselineCase> {};

TEST_P(BadBaselineTest, ValuesOutsideTheSchemaAreRefused) {
  const BadBaselineCase& c = GetParam();
  nlohmann::json document = BaselineDocument(3);
  nlohmann::json::json_pointer pointer;
  // A part such as "0" acts as an index where the document holds an array, and as a key where it
  // holds an object.
  for (const std::string& part : c.where) pointer /= part;
  document[pointer] = c.value;
  testing::TempDir dir;
  const std::string path = dir.Path("baseline.json");
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // ReadBaseline opens it.
  std::ofstream(path) << document.dump();
  EXPECT_THAT([&] { ReadBaseline(path); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::HasSubstr(c.reason)));
}

const std::vector<std::string> kFirstSearch = {"engines", "0", "samples", "0",
                                               "searchNs"};

// The number cases differ in how the parser stores them: 12.5 and 1e300 as floating point,
// 18446744073709551615 as unsigned. A plain conversion to a signed 64-bit integer would cut the
// first to 12 and turn the last into -1, so the reader has to check before converting.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadBaselineTest,
    ::testing::Values(
        BadBaselineCase{"Negative", kFirstSearch, -5000000,
                        "searchNs is -5000000, not an integer"},
        BadBaselineCase{"Fraction", kFirstSearch, 12.5,
                        "searchNs is 12.5, not an integer"},
        BadBaselineCase{"Huge", kFirstSearch, 1e300,
                        "searchNs is 1e+300, not an integer"},
        BadBaselineCase{"PastInt64", kFirstSearch,
                        std::uint64_t{18446744073709551615u},
                        "searchNs is 18446744073709551615, not an integer"},
        BadBaselineCase{"Text", kFirstSearch, "5", "searchNs is \"5\""},
        BadBaselineCase{"Deviation",
                        {"settings", "colorDeviation"},
                        1e300,
                        "colorDeviation is 1e+300, not an integer from 0 to "
                        "100"},
        BadBaselineCase{"DeviationAbove",
                        {"settings", "colorDeviation"},
                        101,
                        "colorDeviation is 101"},
        BadBaselineCase{"Accuracy",
                        {"settings", "accuracy"},
                        1000,
                        "accuracy is not a number from 0 to 100"},
        BadBaselineCase{"HitCount", {"hitCount"}, -1, "hitCount is -1"},
        BadBaselineCase{
            "Zone", {"settings", "zone", "0"}, -3, "a zone edge is -3"},
        BadBaselineCase{"Processors",
                        {"machine", "logicalProcessors"},
                        0,
                        "logicalProcessors is 0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadBaselineTest, OnlyARegularFileOfBoundedSizeIsRead) {
  testing::TempDir dir;
  const std::string good = dir.Path("good.json");
  std::ofstream(good) << BaselineDocument(3).dump();
  // The control case: an ordinary file passes, and its three samples arrive as three values of the
  // first phase.
  EXPECT_EQ(ReadBaseline(good).engines.front().phaseNanoseconds[0].size(), 3u);
  // A FIFO would block the read until a writer came.
  const std::string fifo = dir.Path("fifo.json");
  // Fatal on failure, since without the FIFO the next check would meet a missing path instead.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THAT([&] { ReadBaseline(fifo); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::HasSubstr("not a regular file")));
  EXPECT_THAT([&] { ReadBaseline(dir.path()); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::HasSubstr("not a regular file")));
  // Past the bound, refused before a byte is read (the file is sparse).
  const std::string large = dir.Path("large.json");
  std::ofstream(large) << BaselineDocument(3).dump();
  // One byte past the bound, the smallest size that must be refused.
  ASSERT_EQ(truncate(large.c_str(), kMostBaselineBytes + 1), 0);
  EXPECT_THAT([&] { ReadBaseline(large); },
              ::testing::ThrowsMessage<std::runtime_error>(
                  ::testing::HasSubstr("more than the 256 MiB")));
}

TEST(ChangeOfMedianTest, AMillionSamplesKeepTheirMedianAndAnIntervalAroundIt) {
  // Two million values: resampling them all 2000 times took minutes.
  std::vector<double> before(1000000), after(1000000);
  for (std::size_t n = 0; n < before.size(); ++n) {
    // Values cycle from 100 to 109.99 in steps of 0.01, so the median is 104.995, and scaling by
    // 1.2 moves it by 20 %.
    before[n] = 100 + static_cast<double>(n % 1000) / 100;
    after[n] = 1.2 * before[n];
  }
  const MedianChange change = ChangeOfMedian(before, after);
  EXPECT_NEAR(change.percent, 20, 1e-9);
  EXPECT_LE(change.low, 20);
  EXPECT_GE(change.high, 20);
  // With this many samples the interval must also be narrow, within one point of 20 on either
  // side.
  EXPECT_GT(change.low, 19);
  EXPECT_LT(change.high, 21);
}

}  // namespace tarvex
