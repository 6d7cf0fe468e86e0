// The statistics block: its header names stand over their columns.
#include "driver/statistics_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Lines;

// Positions just after each run of non-blank characters in `line`.
std::vector<std::size_t> RightEdges(const std::string& line) {
  // A tab counts as one position, so edges are comparable between lines that have their tabs in
  // the same places. For "\tab  c" the result is 3 and 6.
  std::vector<std::size_t> edges;
  for (std::size_t n = 0; n < line.size(); ++n) {
    const bool blank = line[n] == ' ' || line[n] == '\t';
    // The end of the line counts as blank, and testing it first keeps line[n + 1] within the text.
    const bool nextBlank =
        n + 1 == line.size() || line[n + 1] == ' ' || line[n + 1] == '\t';
    if (!blank && nextBlank) edges.push_back(n + 1);
  }
  return edges;
}

TEST(StatisticsTextTest, HeaderNamesEndWhereTheirColumnsEnd) {
  BenchmarkSettings settings;
  settings.timedRuns = 2;
  RunReport report;
  report.settings = &settings;
  RunSample sample;
  // The three times differ in length when printed, 123.457 against 0.046 and 2.346, so columns
  // aligned on the left would not share their right edges.
  sample.screenLoadNanoseconds = 123'456'789;
  sample.patternLoadNanoseconds = 45'678;
  sample.searchNanoseconds = 2'345'678;
  // Two equal samples make the first four statistics the same and the last one 0.000, as checked
  // at the end.
  report.samples = {sample, sample};
  report.machine.logicalProcessors = 4;
  report.machine.bandTasks = 3;
  report.machine.instructionSet = "AVX2";
  // Fills in the figures from the samples, so it must run before the text is written.
  ComputeStatistics(report);
  std::ostringstream out;
  WriteStatisticsText(report, out);
  const std::vector<std::string> lines = Lines(out.str());
  ASSERT_GE(lines.size(), 7u) << out.str();
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1],
            "Statistics of 2 timed runs after 0 warm-up runs, vector scan "
            "(AVX2), 4 processors, 3 band tasks [ms]:");
  const std::vector<std::size_t> header = RightEdges(lines[2]);
  ASSERT_EQ(header.size(), 6u) << lines[2];  // "phase" and five statistics
  for (std::size_t n = 3; n < 7; ++n) {
    std::vector<std::size_t> edges = RightEdges(lines[n]);
    // The phase's name may be two words; the numbers are the last five.
    ASSERT_GE(edges.size(), 6u) << lines[n];
    edges.erase(edges.begin(), edges.end() - 5);
    EXPECT_EQ(edges, std::vector<std::size_t>(header.begin() + 1, header.end()))
        << "\n"
        << lines[2] << "\n"
        << lines[n];
  }
  // The name field is a tab and 14 characters: "pattern load" has 12, so two blanks follow.
  EXPECT_EQ(lines[4].substr(0, 1 + 14), "\tpattern load  ");
  EXPECT_NE(lines[3].find("   123.457   123.457   123.457   123.457     0.000"),
            std::string::npos)
      << lines[3];
}

}  // namespace
}  // namespace tarvex
