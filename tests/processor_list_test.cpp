// Processor lists as --processors reads them, and a run pinned to one.
#include "driver/processor_list.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program_runs.h"

namespace tarvex {
namespace {

// Checks processor lists as text in both directions, then what such a list does to a real run. One
// table drives ParseProcessorList and ProcessorListText, so each text is parsed and its numbers
// are written back in normal form. The second test picks its processor from AvailableProcessors,
// not a fixed number, and reads the effect from the JSON report.
TEST(ProcessorListTest, ReadsNumbersAndRangesAndWritesThemBack) {
  struct Case {
    const char* text;
    std::vector<int> processors;
    const char* written;
  } const cases[] = {
      {"0", {0}, "0"},
      {"8-14", {8, 9, 10, 11, 12, 13, 14}, "8-14"},
      {"3,1,2,2", {1, 2, 3}, "1-3"},
      {"0-1,4,6-7", {0, 1, 4, 6, 7}, "0-1,4,6-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseProcessorList(c.text), c.processors) << c.text;
    // The text need not return as it came: "3,1,2,2" is sorted, loses its duplicate and is written
    // "1-3".
    EXPECT_EQ(ProcessorListText(c.processors), c.written) << c.text;
  }
  // Among these are a range that runs backwards and a well-formed number that is too large.
  for (const char* bad :
       {"", "a", "1,", "-1", "3-1", "1-", "0x1", " 1", "99999", "1--2"}) {
    EXPECT_THROW(ParseProcessorList(bad), std::invalid_argument) << bad;
  }
}

TEST(ProcessorListTest, ARunPinnedToOneProcessorSearchesOnOne) {
  const std::vector<int> available = AvailableProcessors();
  // Must stop the test here, as back() on an empty vector is undefined.
  ASSERT_FALSE(available.empty());
  const std::string last = std::to_string(available.back());
  testing::TempDir dir;
  const std::string json = dir.Path("one.json");
  const auto run =
      testing::RunBenchmark({"--s", testing::kDesktop, "--i", testing::kOnce,
                             "--n", "2", "--processors", last, "--json", json});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  std::ifstream file(json);
  const nlohmann::json report = nlohmann::json::parse(file);
  EXPECT_EQ(report["processorsUsed"], 1);
  EXPECT_EQ(report["settings"]["processors"], last);
  EXPECT_NE(run.output.find(", 1 processor, "), std::string::npos)
      << run.output;
  // A processor outside this process's set is refused before any run.
  const auto refused = testing::RunBenchmark(
      {"--s", testing::kDesktop, "--i", testing::kOnce, "--processors",
       std::to_string(available.back() + 1)});
  EXPECT_EQ(refused.exitStatus, 8);
  EXPECT_EQ(refused.output.find("load time"), std::string::npos);
}

}  // namespace
}  // namespace tarvex
