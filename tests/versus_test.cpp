// --vs: the paired statistics against values computed independently (exact
// binomial sums, from Python's math.comb), and A against B as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "driver/paired_statistics.h"
#include "driver/processor_list.h"
#include "support/program_runs.h"

namespace tarvex {
namespace {

// Checks the statistics behind a paired comparison first as plain functions, then through whole
// runs of the benchmark. The first two tests feed ratios with known answers to the binomial tail,
// the sign test, the median's interval and the verdict built from the last two. The later tests go
// through RunBenchmark, which hands back exit status, output and errors, and read the JSON report
// from a temporary directory where one is asked for. They cover comparing A with B, and sweeping
// one option over several values, including the command lines that must be refused.
TEST(PairedStatisticsTest, BinomialTailsAndSignTestsMatchExactSums) {
  // At most 2 heads in 10 fair tosses: (1 + 10 + 45) / 2^10 = 56/1024.
  EXPECT_DOUBLE_EQ(BinomialHalfAtMost(2, 10), 56.0 / 1024);
  EXPECT_NEAR(BinomialHalfAtMost(39, 100), 0.017600100108852407, 1e-12);
  EXPECT_NEAR(BinomialHalfAtMost(5, 20), 0.020694732666015625, 1e-12);
  struct Case {
    int above, below, ties;
    double p;
  } const cases[] = {
      {9, 1, 0, 22.0 / 1024},          {10, 0, 0, 2.0 / 1024},
      {0, 10, 3, 2.0 / 1024},          {5, 5, 0, 1},
      {15, 5, 0, 0.04138946533203125}, {0, 0, 4, 1},
  };
  // The p-value is two-sided, twice the smaller tail: 9 above and 1 below give 2 * (1 + 10) / 1024
  // = 22/1024. Ties drop out of the number of trials, so 0, 10 and 3 ties still give 2/1024. At 5
  // and 5 the doubled tail would be 1276/1024, hence the cap at 1, and with ties alone nothing is
  // left to test and p is 1.
  for (const Case& c : cases) {
    std::vector<double> ratios(static_cast<std::size_t>(c.above), 1.1);
    ratios.insert(ratios.end(), static_cast<std::size_t>(c.below), 0.9);
    ratios.insert(ratios.end(), static_cast<std::size_t>(c.ties), 1.0);
    const SignTest test = SignTestOf(ratios);
    EXPECT_EQ(test.above, c.above);
    EXPECT_EQ(test.below, c.below);
    EXPECT_NEAR(test.p, c.p, 1e-12) << c.above << " " << c.below;
  }
}

TEST(PairedStatisticsTest, TheMediansIntervalComesFromOrderStatistics) {
  // Ten ratios: the 2nd smallest and the 2nd largest, 97.85 % (1 - 22/1024).
  const RatioInterval ten = MedianRatioInterval(
      {1.09, 1.01, 1.05, 1.10, 1.02, 1.07, 1.03, 1.08, 1.04, 1.06});
  // With an even count the median is the mean of the middle two, 1.05 and 1.06. The input is out
  // of order on purpose, as the function has to sort it.
  EXPECT_DOUBLE_EQ(ten.median, 1.055);
  EXPECT_DOUBLE_EQ(ten.low, 1.02);
  EXPECT_DOUBLE_EQ(ten.high, 1.09);
  EXPECT_DOUBLE_EQ(ten.confidence, 1 - 22.0 / 1024);
  // Twenty: the 6th of each end, 95.86 %.
  std::vector<double> twenty;
  // The values 1 to 20 equal their own ranks, so the bounds below read directly as order
  // statistics: the 6th smallest is 6 and the 6th largest is 15. Going one further in, to the 7th,
  // would cover only about 88 %.
  for (int n = 1; n <= 20; ++n) twenty.push_back(n);
  const RatioInterval wide = MedianRatioInterval(twenty);
  EXPECT_DOUBLE_EQ(wide.low, 6);
  EXPECT_DOUBLE_EQ(wide.high, 15);
  EXPECT_NEAR(wide.confidence, 0.9586105346679688, 1e-12);
  // Five: no order statistic reaches 95 %; the whole range, 93.75 %.
  const RatioInterval five = MedianRatioInterval({3, 1, 2, 5, 4});
  EXPECT_DOUBLE_EQ(five.low, 1);
  EXPECT_DOUBLE_EQ(five.high, 5);
  EXPECT_DOUBLE_EQ(five.confidence, 1 - 2.0 / 32);
  // A verdict needs the test and the whole interval beyond the noise.
  const SignTest found{10, 0, 2.0 / 1024};
  // The last argument is the noise in percent: at 2 the low end 1.02 does not pass 1.02, while at
  // 1 it passes 1.01.
  EXPECT_STREQ(PairedVerdict(ten, found, 2), "no change");  // 1.02 is within
  EXPECT_STREQ(PairedVerdict(ten, found, 1), "slower");
  // The direction comes from the interval, not from the test's counts: found has ten ratios above,
  // yet an interval ending at 0.95, under 0.98, is "faster".
  EXPECT_STREQ(PairedVerdict({0.9, 0.85, 0.95, 0.98}, found, 2), "faster");
  // The interval lies wholly above 1 and the noise is 0, so here only the p of 0.75 holds the
  // verdict back.
  EXPECT_STREQ(PairedVerdict(ten, {6, 4, 0.75}, 0), "no change");
}

using ::tarvex::testing::kDesktop;
using ::tarvex::testing::kOnce;
using ::tarvex::testing::RunBenchmark;

TEST(VersusTest, BlocksAlternateAndEveryPhaseIsPaired) {
  testing::TempDir dir;
  const std::string json = dir.Path("vs.json");
  // What follows --vs belongs to B, so options for the whole run, such as --json, must stand
  // before it.
  const auto run = RunBenchmark({"--s", kDesktop, "--i", kOnce, "--n", "12",
                                 "--json", json, "--vs", "--a", "90"});
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("10 pairs of blocks of 2 timed runs a side"),
            std::string::npos)
      << run.output;
  for (const char* phase :
       {"screen load", "pattern load", "processing", "total"}) {
    EXPECT_NE(run.output.find(std::string("\t") + phase), std::string::npos)
        << phase;
  }
  std::ifstream file(json);
  const nlohmann::json report = nlohmann::json::parse(file);
  const nlohmann::json& vs = report["vs"];
  EXPECT_EQ(vs["blocks"], 10);
  EXPECT_EQ(vs["runsPerBlock"], 2);
  const std::string order = vs["order"].get<std::string>();
  ASSERT_EQ(order.size(), 20u);
  // The order has one letter a block, 10 pairs making 20. Each pair must hold both sides, but
  // either may go first.
  for (std::size_t n = 0; n < order.size(); n += 2) {
    EXPECT_TRUE(order.substr(n, 2) == "AB" || order.substr(n, 2) == "BA");
  }
  EXPECT_EQ(vs["b"]["options"], (std::vector<std::string>{"--a", "90"}));
  ASSERT_EQ(vs["phases"].size(), 4u);
  for (const nlohmann::json& phase : vs["phases"]) {
    EXPECT_EQ(phase["blockMediansMs"].size(), 10u);
    EXPECT_LE(phase["ratioLow"].get<double>(), phase["ratio"].get<double>());
    EXPECT_LE(phase["ratio"].get<double>(), phase["ratioHigh"].get<double>());
  }
}

TEST(VersusTest, TheGateFailsASlowerBAndBadSidesEndTheRun) {
  // B with the plain scan is tens of times slower: slower, status 22.
  const auto slower =
      RunBenchmark({"--s", kDesktop, "--i", kOnce, "--n", "6",
                    "--fail-if-slower", "100", "--vs", "--e", "reference"});
  EXPECT_EQ(slower.exitStatus, 22) << slower.output << slower.errors;
  EXPECT_NE(slower.output.find("slower"), std::string::npos);
  // B as A: within any bound the test cannot find beyond.
  const auto same = RunBenchmark({"--s", kDesktop, "--i", kOnce, "--n", "6",
                                  "--fail-if-slower", "100", "--vs"});
  EXPECT_EQ(same.exitStatus, 0) << same.output << same.errors;
  // B refuses its options: its status, and what it said.
  const auto bad =
      RunBenchmark({"--s", kDesktop, "--i", kOnce, "--vs", "--e", "bogus"});
  EXPECT_EQ(bad.exitStatus, 8) << bad.output;
  EXPECT_NE(bad.output.find("Runs failed. "), std::string::npos);
  EXPECT_NE(bad.errors.find("--e takes vector, reference or both"),
            std::string::npos)
      << bad.errors;
  // No such executable for B; result files --vs does not write.
  testing::TempDir dir;
  // A word after --vs that is not an option is taken as B's executable.
  EXPECT_EQ(
      RunBenchmark({"--s", kDesktop, "--i", kOnce, "--vs", dir.Path("missing")})
          .exitStatus,
      8);
  // --csv has to come before --vs here, or it would be passed on as one of B's options.
  EXPECT_EQ(RunBenchmark({"--s", kDesktop, "--i", kOnce, "--csv",
                          dir.Path("x.csv"), "--vs"})
                .exitStatus,
            8);
}

TEST(SweepTest, EachValueRunsInEveryRoundIntoOneTable) {
  testing::TempDir dir;
  const std::string json = dir.Path("sweep.json");
  // Pinned to one processor this process may run on, whichever it is.
  const std::string one = std::to_string(AvailableProcessors().back());
  const auto run =
      RunBenchmark({"--s", kDesktop, "--i", kOnce, "--n", "2", "--json", json,
                    "--sweep", "d=0,20", "--processors", one});
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("Sweep of deviation over 3 rounds of 2 timed runs"),
            std::string::npos)
      << run.output;
  std::ifstream file(json);
  const nlohmann::json report = nlohmann::json::parse(file);
  const nlohmann::json& sweep = report["sweep"];
  EXPECT_EQ(sweep["key"], "d");
  ASSERT_EQ(sweep["rows"].size(), 2u);
  for (const nlohmann::json& row : sweep["rows"]) {
    // One median for each of the 3 rounds, not one for each timed run.
    EXPECT_EQ(row["roundSearchMediansMs"].size(), 3u);
    EXPECT_FALSE(row.contains("speedUp"));
  }
  // The children take the sweep's value, and the other options given.
  const std::vector<std::string> options =
      sweep["arguments"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(options.begin(), options.end(), "--processors"),
            options.end());
  // The swept option must not be among the shared arguments, since its value differs from one row
  // to the next.
  EXPECT_EQ(std::find(options.begin(), options.end(), "--d"), options.end());
}

TEST(SweepTest, KeysValuesAndResultFilesItCannotTakeAreRefused) {
  testing::TempDir dir;
  // The first element spells out its type because the compiler cannot deduce the list's type from
  // nested braces alone. In d=5,101 the 5 is acceptable, as the 0 and 20 above are, so one bad
  // value refuses the whole sweep. The last three cases sweep d over valid values and are refused
  // for the option given beside it.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{"--sweep", "z=1,2"},
        {"--sweep", "d=5,101"},
        {"--sweep", "processors=0"},
        {"--sweep", "processors=99999"},
        {"--sweep", "a=50,x"},
        {"--sweep", "d"},
        {"--sweep", "d=1,2", "--csv", dir.Path("x.csv")},
        {"--sweep", "d=1,2", "--e", "both"},
        {"--sweep", "d=1,2", "--vs"}}) {
    std::vector<std::string> arguments = {"--s", kDesktop, "--i", kOnce};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const auto run = RunBenchmark(arguments);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and extra[1] tells
    // which sweep it was.
    EXPECT_EQ(run.exitStatus, 8) << extra[1] << ": " << run.output;
  }
}

}  // namespace
}  // namespace tarvex
