// The real executable's command-line behaviour: output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "driver/usage_text.h"
#include "support/run_program.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Lines;
using ::tarvex::testing::RunProgram;

const std::string kBannerLine =
    "Tarvex benchmark v. 0.0.0a " TARVEX_BANNER_WORDS;

struct CommandCase {
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> lines;  // the whole output
  std::string errors = "";         // the whole of standard error
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, PrintsAndExits) {
  const ::tarvex::testing::ProgramRun run =
      RunProgram(BenchmarkExecutable(), GetParam().arguments);
  EXPECT_EQ(run.exitStatus, GetParam().status);
  EXPECT_EQ(Lines(run.output), GetParam().lines);
  EXPECT_EQ(run.errors, GetParam().errors);
}

const std::string kRule = "-----------------------------";

// The banner and the usage text as lines (its entries ending in "\n" leave
// an empty line).
std::vector<std::string> UsageOutput() {
  std::vector<std::string> lines = {kBannerLine, kRule};
  for (const std::string_view entry : kUsageText) {
    for (const std::string& line : Lines(std::string(entry) + "\n"))
      lines.push_back(line);
  }
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandCase{
            {},
            3,
            {kBannerLine, kRule, "Screen image file path is not defined"},
            "no images given: --s <screen file> --i <pattern file> runs "
            "the benchmark, --h lists the options\n"},
        // Unknown keys change nothing on standard output.
        CommandCase{{"--A", "90", "--SR", "--h"},
                    0,
                    UsageOutput(),
                    "ignoring unknown option --A\n"
                    "ignoring unknown option --SR\n"},
        CommandCase{
            {"--s", "a.png"},
            4,
            {kBannerLine, kRule, "Pattern image file path is not defined"}},
        CommandCase{{"--h", "--a", "abc"}, 0, UsageOutput()},
        CommandCase{{"--s", "a.png", "--i", "b.png", "--d", "1x", "--c", "q"},
                    8,
                    {kBannerLine, kRule, "Accuracy: set to default",
                     "Color deviation (absolute): set to 1",
                     "Invalid value of --c: invalid stoi argument"}}));

}  // namespace
}  // namespace tarvex
