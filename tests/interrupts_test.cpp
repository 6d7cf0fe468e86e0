// Signals: a first SIGINT or SIGTERM keeps the finished runs, every signal
// that ends the program leaves no temporary.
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
using ::tarvex::testing::Compressed;
using ::tarvex::testing::kDesktop;
using ::tarvex::testing::kExamples;
using ::tarvex::testing::kOnce;
using ::tarvex::testing::LastLine;
using ::tarvex::testing::Lines;
using ::tarvex::testing::OneColourScreenGif;
using ::tarvex::testing::PngBytes;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::RunBenchmark;
using ::tarvex::testing::StartBenchmark;
using ::tarvex::testing::TempDir;
using ::tarvex::testing::Temporaries;

TEST(InterruptTest, AStopAfterTheCurrentRunReportsWhatWasMeasured) {
  TempDir dir;
  const std::string result = dir.Path("r.json");
  { std::ofstream(result) << "{\"good\": true}\n"; }
  // timeout sends SIGTERM five seconds into runs that would take hours,
  // time enough for the program to start its runs on two busy processors.
  // In the foreground it signals the program alone: otherwise it signals
  // the program and then its whole process group, and a second SIGTERM
  // delivered apart from the first ends the program at once, as it should.
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(),
      {"--s", kDesktop, "--i", kOnce, "--n", "100000", "--json", result},
      {"timeout", "--foreground", "--preserve-status", "-s", "TERM", "5"});
  EXPECT_EQ(run.exitStatus, 143) << run.errors;
  EXPECT_NE(run.output.find("Statistics of "), std::string::npos);
  EXPECT_NE(run.errors.find("stopped by signal 15 after "), std::string::npos)
      << run.errors;
  std::ifstream file(result);
  const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
  ASSERT_FALSE(document.is_discarded());
  EXPECT_TRUE(document["interrupted"].get<bool>());
  const std::size_t samples = document["engines"][0]["samples"].size();
  EXPECT_GE(samples, 1u);
  EXPECT_LT(samples, 100000u);
  EXPECT_EQ(document["engines"][0]["statistics"]["timedRuns"], samples);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(InterruptTest, ASecondSignalEndsAtOnceAndLeavesTheEarlierResult) {
  TempDir dir;
  // A 16384 x 4096 screen of one colour and a 2 x 600 pattern whose last row
  // fails: the plain scan compares up to 600 pixels at every candidate
  // (accepting only those near the bottom edge, where that row is clipped),
  // seconds a run, so both signals come during the first.
  const std::string screen = dir.Write("screen.gif", OneColourScreenGif());
  Bytes rows;
  for (int y = 0; y < 600; ++y) {
    rows.insert(rows.end(), {0, 1, 2, 3});
    if (y < 599) {
      rows.insert(rows.end(), {16, 32, 48});
    } else {
      rows.insert(rows.end(), {90, 90, 90});
    }
  }
  const std::string pattern =
      dir.Write("pattern.png", PngBytes(2, 600, Compressed(rows)));
  const std::string result = dir.Path("r.json");
  { std::ofstream(result) << "{\"good\": true}\n"; }
  const std::string command =
      "'" + BenchmarkExecutable() + "' --s '" + screen + "' --i '" + pattern +
      "' --a 100 --e reference --n 1000 --json '" + result +
      "' >/dev/null 2>&1 & pid=$!; sleep 1.5; kill -TERM $pid; sleep 0.3; "
      "kill -TERM $pid; wait $pid";
  const ProgramRun run =
      ::tarvex::testing::RunProgram("/bin/sh", {"-c", command}, {}, {}, 300);
  EXPECT_EQ(run.exitStatus, 143);
  std::ifstream earlier(result);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}),
            "{\"good\": true}\n");
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(InterruptTest, AClosedPipeLeavesNoTemporary) {
  TempDir dir;
  const std::string command = "'" + BenchmarkExecutable() + "' --s '" +
                              kDesktop + "' --i '" + kOnce +
                              "' --sr --n 3 --json '" + dir.Path("x.json") +
                              "' --csv '" + dir.Path("x.csv") + "' --mark '" +
                              dir.Path("m.png") + "' 2>/dev/null | head -1";
  const ProgramRun run =
      ::tarvex::testing::RunProgram("/bin/sh", {"-c", command});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

// Signals whose default action ends the program, each sent while repeated
// runs write their result files: the program ends by the signal and leaves
// no temporary behind.
TEST(InterruptTest, EverySignalThatEndsTheProgramRemovesItsTemporaries) {
  for (const int signal : {SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGXCPU, SIGVTALRM}) {
    TempDir dir;
    int output = -1;
    const pid_t pid = StartBenchmark(
        {"--s", kDesktop, "--i", kOnce, "--n", "100000", "--json",
         dir.Path("r.json"), "--csv", dir.Path("r.csv")},
        output);
    while (Temporaries(dir.path()).size() < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, signal);
    char buffer[4096];
    while (read(output, buffer, sizeof buffer) > 0) {
    }
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << strsignal(signal) << ": status " << status;
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{})
        << strsignal(signal);
  }
}

TEST(InterruptTest, ASignalAfterTheRunsKeepsThemAndTheFileSaysSo) {
  // The signal comes once the report is printed, while the statistics, the
  // machine's description and the file are made: the run is kept, and the
  // file and the status agree on whether the signal came before the file
  // was written.
  int interrupted = 0;
  for (int trial = 0; trial < 20; ++trial) {
    TempDir dir;
    const std::string result = dir.Path("r.json");
    int output = -1;
    const pid_t pid = StartBenchmark(
        {"--s", kDesktop, "--i", kOnce, "--json", result}, output);
    std::string text;
    char buffer[4096];
    while (text.find("Total time elapsed") == std::string::npos) {
      const ssize_t got = read(output, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    kill(pid, SIGINT);
    while (read(output, buffer, sizeof buffer) > 0) {
    }
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status))
        << "trial " << trial << ": ended by signal " << WTERMSIG(status)
        << ", the finished run lost";
    std::ifstream file(result);
    const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << "trial " << trial;
    const bool saysInterrupted = document["interrupted"].get<bool>();
    EXPECT_EQ(WEXITSTATUS(status), saysInterrupted ? 130 : 0)
        << "trial " << trial;
    interrupted += saysInterrupted;
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  }
  RecordProperty("interrupted", interrupted);
}

}  // namespace
}  // namespace tarvex
