// The statistics of the run report against values worked out by hand.
#include "driver/run_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tarvex {
namespace {

struct StatisticsCase {
  const char* name;
  std::vector<std::int64_t> nanoseconds;
  // Milliseconds: minimum, median, mean, maximum, standard deviation (n - 1).
  double minimum, median, mean, maximum, deviation;
};

class StatisticsTest : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(StatisticsTest, MatchesTheHandWorkedValues) {
  const StatisticsCase& c = GetParam();
  const PhaseStatistics have = StatisticsOf(c.nanoseconds);
  const double want[] = {c.minimum, c.median, c.mean, c.maximum, c.deviation};
  ASSERT_EQ(kStatistics.size(), std::size(want));
  for (std::size_t n = 0; n < kStatistics.size(); ++n) {
    EXPECT_NEAR(have[n], want[n], 1e-12)
        << c.name << ": " << kStatistics[n].name << " have " << have[n]
        << ", want " << want[n];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatisticsTest,
    ::testing::Values(
        StatisticsCase{"one", {5'000'000}, 5, 5, 5, 5, 0},
        // Unsorted, odd count: the middle one; deviation sqrt(2 / 2).
        StatisticsCase{"odd", {3'000'000, 1'000'000, 2'000'000}, 1, 2, 2, 3, 1},
        // Even count: the mean of the two middle ones; deviation
        // sqrt((2.25 + 0.25 + 0.25 + 2.25) / 3).
        StatisticsCase{"even",
                       {4'000'000, 1'000'000, 3'000'000, 2'000'000},
                       1,
                       2.5,
                       2.5,
                       4,
                       1.2909944487358056},
        // A skewed set: median and mean part; deviation sqrt(48 / 3).
        StatisticsCase{"skewed",
                       {1'000'000, 9'000'000, 1'000'000, 1'000'000},
                       1,
                       1,
                       3,
                       9,
                       4},
        // Nanoseconds are kept: 1.5 us.
        StatisticsCase{"fractions",
                       {1'500, 2'500},
                       0.0015,
                       0.002,
                       0.002,
                       0.0025,
                       0.000707106781186547}),
    [](const auto& info) { return std::string(info.param.name); });

RunSample Sample(ScanEngine engine, bool warmup, std::int64_t search) {
  RunSample sample;
  sample.engine = engine;
  sample.warmup = warmup;
  sample.screenLoadNanoseconds = 1'000'000;
  sample.searchNanoseconds = search;
  return sample;
}

TEST(RunReportTest, EachEngineGetsItsOwnTimedRunsAndItsFirstAsCold) {
  BenchmarkSettings settings;
  settings.bothEngines = true;
  settings.warmupRuns = 1;
  RunReport report;
  report.settings = &settings;
  const ScanEngine vector = ScanEngine::kVector;
  const ScanEngine reference = ScanEngine::kReference;
  report.samples = {
      Sample(vector, true, 50'000'000), Sample(reference, true, 90'000'000),
      Sample(vector, false, 2'000'000), Sample(reference, false, 30'000'000),
      Sample(vector, false, 4'000'000), Sample(reference, false, 20'000'000)};
  ComputeStatistics(report);
  ASSERT_EQ(report.engines.size(), 2u);
  const EngineStatistics& v = report.engines[0];
  const EngineStatistics& r = report.engines[1];
  EXPECT_EQ(v.engine, vector);
  EXPECT_EQ(v.timedRuns, 2);
  EXPECT_EQ(v.cold.searchNanoseconds, 50'000'000);
  EXPECT_EQ(r.cold.searchNanoseconds, 90'000'000);
  // Phases in order: screen load, pattern load, processing, total; the
  // median of the processing is statistic 1.
  EXPECT_DOUBLE_EQ(v.phases[2][1], 3);
  EXPECT_DOUBLE_EQ(r.phases[2][1], 25);
  EXPECT_DOUBLE_EQ(v.phases[3][1], 4);  // plus 1 ms of screen load
  ASSERT_TRUE(report.ratio.has_value());
  EXPECT_DOUBLE_EQ(report.ratio->median, 25.0 / 3.0);
  // Pairs: 30 / 2 and 20 / 4.
  EXPECT_DOUBLE_EQ(report.ratio->pairMinimum, 5);
  EXPECT_DOUBLE_EQ(report.ratio->pairMaximum, 15);
}

TEST(RunReportTest, ZeroMedianOfTheVectorScanGivesAFiniteRatio) {
  BenchmarkSettings settings;
  settings.bothEngines = true;
  RunReport report;
  report.settings = &settings;
  report.samples = {Sample(ScanEngine::kVector, false, 0),
                    Sample(ScanEngine::kReference, false, 2'000'000)};
  ComputeStatistics(report);
  ASSERT_TRUE(report.ratio.has_value());
  // Both the median and the pair count the vector search as 1 ns.
  EXPECT_DOUBLE_EQ(report.ratio->median, 2'000'000);
  EXPECT_DOUBLE_EQ(report.ratio->pairMinimum, 2'000'000);
  EXPECT_DOUBLE_EQ(report.ratio->pairMaximum, 2'000'000);
}

TEST(RunReportTest, OneEngineHasNoRatio) {
  BenchmarkSettings settings;
  RunReport report;
  report.settings = &settings;
  report.samples = {Sample(ScanEngine::kVector, false, 1)};
  ComputeStatistics(report);
  EXPECT_EQ(report.engines.size(), 1u);
  EXPECT_FALSE(report.ratio.has_value());
}

}  // namespace
}  // namespace tarvex
