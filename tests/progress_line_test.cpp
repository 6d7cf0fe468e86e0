// The progress line on a terminal's standard error.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Bytes;
using ::tarvex::testing::kDesktop;
using ::tarvex::testing::kExamples;
using ::tarvex::testing::kOnce;
using ::tarvex::testing::LastLine;
using ::tarvex::testing::Lines;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::RunBenchmark;
using ::tarvex::testing::TempDir;
using ::tarvex::testing::Temporaries;

TEST(ProgressTest, ClearedBeforeTheStatistics) {
  // script(1) runs the program on a terminal, where progress is shown once
  // the runs take more than a second; standard output and error meet there.
  // --n auto runs until a second of searching at least, however fast the
  // build and the machine (the plain scan, so that the cap of 1000 runs
  // never comes first).
  const std::string command = "'" + BenchmarkExecutable() + "' --s '" +
                              kDesktop + "' --i '" + kOnce +
                              "' --e reference --n auto";
  const ProgramRun run = ::tarvex::testing::RunProgram(
      "/usr/bin/script", {"-qec", command, "/dev/null"}, {}, {}, 600);
  if (run.exitStatus == 127) GTEST_SKIP() << "no script(1)";
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string& screen = run.output;
  const std::size_t progress = screen.rfind("\rrun ");
  ASSERT_NE(progress, std::string::npos) << "no progress shown";
  const std::size_t cleared = screen.find("\r\033[K", progress);
  const std::size_t statistics = screen.find("Statistics of ");
  ASSERT_NE(cleared, std::string::npos);
  ASSERT_NE(statistics, std::string::npos);
  EXPECT_LT(cleared, statistics);
  // Between them only warnings, and the empty line that opens the
  // statistics.
  std::string between;
  for (const std::string& line :
       Lines(screen.substr(cleared + 4, statistics - cleared - 4))) {
    if (line.rfind("warning: ", 0) != 0) between += line + "\n";
  }
  std::erase(between, '\r');
  EXPECT_EQ(between, "\n");
}

}  // namespace
}  // namespace tarvex
