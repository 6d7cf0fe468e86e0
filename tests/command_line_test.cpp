// The real executable's command-line behaviour: output and exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Lines;
using ::tarvex::testing::RunProgram;

const std::string kBannerLine = "Tarvex benchmark v. 0.0.0a " TARVEX_BANNER_WORDS;

struct CommandCase {
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> lines;  // the whole output
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, PrintsAndExits) {
  const ::tarvex::testing::ProgramRun run =
      RunProgram(BenchmarkExecutable(), GetParam().arguments);
  EXPECT_EQ(run.exitStatus, GetParam().status);
  EXPECT_EQ(Lines(run.output), GetParam().lines);
  EXPECT_EQ(run.errors, "");
}

const std::string kRule = "-----------------------------";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandCase{{}, 3, {kBannerLine, kRule, "Screen image file path is not defined"}},
        CommandCase{{"--s", "a.png"}, 4,
                    {kBannerLine, kRule, "Pattern image file path is not defined"}},
        CommandCase{{"--h", "--a", "abc"}, 0,
                    {kBannerLine, kRule, "Usage: ",
                     "\ttarvex_benchamark_<Debug|Release>_<x86|x64> <options>",
                     "Options:", "\t--s <filePath> - load screen image from file", "",
                     "\t--i <filePath> - load pattern image from file", "",
                     "\t--z <x1> <y1> <x2> <y2> - set search zone (default: 0, 0, "
                     "<screen width>, <screen height>)",
                     "", "\t--a <0.0-100.0> - set search accuracy (default: 80)", "",
                     "\t--d <0-100> - set color deviation (absolute, default: 0)", "",
                     "\t--sr - show results", "",
                     "\t--c <N> - set max possible found images (default: -1 - all "
                     "possible)"}},
        CommandCase{{"--s", "a.png", "--i", "b.png", "--d", "1x", "--c", "q"}, 8,
                    {kBannerLine, kRule, "Accuracy: set to default",
                     "Color deviation (absolute): set to 1",
                     "Invalid value of --c: invalid stoi argument"}}));

}  // namespace
}  // namespace tarvex
