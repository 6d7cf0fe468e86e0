// The whole program on small fixture images: every line of the report, with
// the measured times replaced by "<t>".
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "support/bmp_writer.h"
#include "support/image_fixtures.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Bgr;
using ::tarvex::testing::Lines;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;
using ::tarvex::testing::TempDir;
using Text = std::vector<std::string>;

// White fills the whole screen and also the pattern's corner (0, 0), so every pattern pixel except
// that corner differs from the empty parts of the screen.
constexpr Bgr kBackground{255, 255, 255};

// A 3 x 2 pattern whose corner is the screen's background and whose other
// pixels all differ, so that only an exact placement compares equal pixels:
// a 12 x 8 screen has copies at (2, 1) and (7, 5) and one cut by the right
// edge at (10, 2). At accuracy 80 those are the hits.
ImageDescriptor Pattern() {
  // SolidImage makes all six pixels background, and the five calls below overwrite every one
  // except (0, 0).
  ImageDescriptor pattern = SolidImage(3, 2, kBackground);
  SetPixel(pattern, 1, 0, {200, 0, 0});
  SetPixel(pattern, 2, 0, {0, 200, 0});
  SetPixel(pattern, 0, 1, {0, 0, 200});
  SetPixel(pattern, 1, 1, {90, 90, 0});
  SetPixel(pattern, 2, 1, {0, 90, 90});
  return pattern;
}

ImageDescriptor Screen() {
  ImageDescriptor screen = SolidImage(12, 8, kBackground);
  const ImageDescriptor pattern = Pattern();
  // The first copy covers columns 2 to 4, the second 7 to 9. The third would need columns 10 to
  // 12, but the screen ends at column 11, so only four of its six pixels are there.
  for (const auto& [x, y] : {std::pair{2, 1}, {7, 5}, {10, 2}}) {
    ::tarvex::testing::Paste(screen, pattern, x, y);
  }
  return screen;
}

// Gives each test its own temporary directory with the three bitmaps in it. `screen`, `pattern`
// and `absent` are file paths, not images, and tests pass them straight to the program's options.
class BenchmarkRunTest : public ::testing::Test {
 protected:
  // The files are written here because the paths are already set when the constructor body runs.
  // No screen pixel has the colour of the `absent` image, so at the default deviation of 0 it
  // can't be found.
  BenchmarkRunTest() {
    ::tarvex::testing::WriteBmp(screen, Screen());
    ::tarvex::testing::WriteBmp(pattern, Pattern());
    ::tarvex::testing::WriteBmp(absent, SolidImage(3, 2, {1, 2, 3}));
  }

  // Runs the program pinned to one processor, so that the hit limit's
  // effect does not depend on the machine.
  ProgramRun Run(std::vector<std::string> arguments) {
    // With several processors, scans running side by side could each find a hit before the limit
    // takes effect. With one there is a single scan, and the count under `--c` is fixed.
    return ::tarvex::testing::RunProgram(BenchmarkExecutable(), arguments,
                                         {"taskset", "-c", first_cpu()});
  }

  // Asks which processors this process may use instead of taking processor 0, which a container or
  // an outer taskset can exclude; taskset would then fail to start the program. An allowed set of
  // 4 to 7 gives "4".
  static std::string first_cpu() {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    return std::to_string(cpu);
  }

  // Must stay above the three paths: members are initialised in order of declaration, and each
  // path is built from `dir`.
  TempDir dir;
  std::string screen = dir.Path("screen.bmp");
  std::string pattern = dir.Path("pattern.bmp");
  std::string absent = dir.Path("absent.bmp");
};

// Replaces whole milliseconds only: "12[ms]" becomes "<t>[ms]", while "12.5[ms]" would become
// "12.<t>[ms]" and fail the comparison. So the number format is still checked although the value
// is not.
Text WithoutTimes(const std::string& output) {
  static const std::regex kTime("[0-9]+\\[ms\\]");
  Text lines;
  for (const std::string& line : Lines(output)) {
    lines.push_back(std::regex_replace(line, kTime, "<t>[ms]"));
  }
  return lines;
}

// Joins the blocks in the order given. An empty block adds no line, which is how a report without
// listed hits is built.
Text Concat(std::initializer_list<Text> parts) {
  Text all;
  for (const Text& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

// TARVEX_BANNER_WORDS is joined to the text before it at compile time, so it has to be defined as
// a string literal.
const Text kStart = {"Tarvex benchmark v. 0.0.0a " TARVEX_BANNER_WORDS,
                     "-----------------------------"};
// Holds only for runs without `--a`, `--d` and `--c`. A test that passes them has to spell out its
// own echo lines, including the three blank ones.
const Text kDefaultEchoes = {"Accuracy: set to default",
                             "Color deviation (absolute): set to default",
                             "Max found images count: set to default",
                             "",
                             "",
                             "",
                             "Benchmark start...."};
// The screen is loaded before the pattern, so a run that fails on the pattern still prints the
// first of these lines.
const Text kLoads = {"Screen image load time: <t>[ms]",
                     "Pattern image load time: <t>[ms]"};

// The sizes are fixed at 12 x 8 and 3 x 2, so this fits only runs on the fixture images. `zone` is
// the zone after defaults and clamping, not the values given on the command line.
Text Settings(const std::string& accuracy, const std::string& deviation,
              const std::string& count, const std::string& zone, bool show) {
  return {"",
          "Benchmark settings:",
          "\tAccuracy: " + accuracy,
          "\tColor deviation (absolute): " + deviation,
          "\tMax found images count: " + count,
          "\tScreen width: 12",
          "\tScreen height: 8",
          "\tPattern width: 3",
          "\tPattern height: 2",
          "\tSearch zone: " + zone,
          std::string("\tShow results: ") + (show ? "true" : "false"),
          ""};
}

// With no hits the "Found" line is followed directly by the blank line and the total. That is the
// output both when nothing was found and when `--sr` was not given.
Text Report(const std::string& found, const Text& hits) {
  return Concat({{"Tarvex processing time: <t>[ms]", "", "Found: " + found},
                 hits,
                 {"", "Total time elapsed: <t>[ms]"}});
}

// Hits are listed by row and not by column: rows 1, 2, 5 put X 10 before X 7. The copy cut by the
// edge still reports accuracy 100, so its missing column does not count against it.
TEST_F(BenchmarkRunTest, OneRunWithHitsShown) {
  const ProgramRun run = Run({"--s", screen, "--i", pattern, "--sr"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(WithoutTimes(run.output),
            Concat({kStart, kDefaultEchoes, kLoads,
                    Settings("80", "0", "-1", "(0, 0, 12, 8)", true),
                    Report("3", {"X: 2, Y: 1, accuracy: 100",
                                 "X: 10, Y: 2, accuracy: 100",
                                 "X: 7, Y: 5, accuracy: 100"})}));
  EXPECT_EQ(run.errors, "");
}

TEST_F(BenchmarkRunTest, ZoneLimitDeviationAndAccuracy) {
  // Starting at column 3 leaves out the copy at (2, 1), and the -1 becomes the screen height, 8.
  // The copies at (10, 2) and (7, 5) are both inside the zone, so a count of 1 shows that the
  // limit worked.
  const ProgramRun run =
      Run({"--s", screen, "--i", pattern, "--z", "3", "0", "12", "-1", "--d",
           "5", "--a", "62.5", "--c", "1"});
  EXPECT_EQ(run.exitStatus, 0);
  // One processor, one scan: it stops after the row of its first hit.
  EXPECT_EQ(
      WithoutTimes(run.output),
      Concat({kStart,
              {"Accuracy: set to 62.5", "Color deviation (absolute): set to 5",
               "Max found images count: set to 1", "", "", "",
               "Benchmark start...."},
              kLoads,
              Settings("62.5", "5", "1", "(3, 0, 12, 8)", false),
              Report("1", {})}));
}

TEST_F(BenchmarkRunTest, ShowResultsWithoutHits) {
  const ProgramRun run = Run({"--s", screen, "--i", absent, "--sr"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(WithoutTimes(run.output),
            Concat({kStart, kDefaultEchoes, kLoads,
                    Settings("80", "0", "-1", "(0, 0, 12, 8)", true),
                    Report("0", {})}));
}

// `found` is read only when `resolved` is filled in; rejected zones leave both empty.
struct ZoneCase {
  std::vector<std::string> zone;
  int status;
  std::string resolved;  // empty when the zone is invalid
  std::string found;
};

// Takes the parameter through WithParamInterface because BenchmarkRunTest already derives from
// ::testing::Test, and TestWithParam would bring in a second copy of that base.
class ZoneResolutionTest : public BenchmarkRunTest,
                           public ::testing::WithParamInterface<ZoneCase> {};

TEST_P(ZoneResolutionTest, ResolvesOrRejects) {
  // `--z` goes last because the cases give it between one and four values.
  std::vector<std::string> arguments = {"--s", screen, "--i", pattern, "--z"};
  arguments.insert(arguments.end(), GetParam().zone.begin(),
                   GetParam().zone.end());
  const ProgramRun run = Run(arguments);
  EXPECT_EQ(run.exitStatus, GetParam().status);
  Text want = Concat({kStart, kDefaultEchoes, kLoads});
  // A rejected zone still comes after both load lines, since it is resolved against the screen's
  // size, but before any settings are printed.
  if (GetParam().resolved.empty()) {
    want.push_back("Invalid search zone.");
  } else {
    want = Concat({want, Settings("80", "0", "-1", GetParam().resolved, false),
                   Report(GetParam().found, {})});
  }
  EXPECT_EQ(WithoutTimes(run.output), want);
}

// Ends left out take their defaults, so "100" clamps x1 to 12 and gives an empty zone, which is
// valid. An end before its start is not: "1 0 -2" has x2 clamped to 0, below x1. In the last case
// only row 2 is searched, and a hit belongs to the row of its top left corner: (10, 2) counts
// although its second row is outside, (2, 1) does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZoneResolutionTest,
    ::testing::Values(
        ZoneCase{{"0", "0", "-1", "-1"}, 0, "(0, 0, 12, 8)", "3"},
        // -2 is no default: clamped to 0, an empty zone when x1 is 0 too.
        ZoneCase{{"0", "0", "-2"}, 0, "(0, 0, 0, 8)", "0"},
        ZoneCase{{"1", "0", "-2"}, 7, "", ""},
        ZoneCase{{"100"}, 0, "(12, 0, 12, 8)", "0"},
        ZoneCase{{"-5", "-5", "500", "500"}, 0, "(0, 0, 12, 8)", "3"},
        ZoneCase{{"0", "6", "12", "2"}, 7, "", ""},
        ZoneCase{{"0", "2", "12", "3"}, 0, "(0, 2, 12, 3)", "1"}));

// No load line is expected, because the run stops at the screen, before the pattern is opened.
// Status 5 stands for the screen and 6 for the pattern.
TEST_F(BenchmarkRunTest, MissingScreenFile) {
  const ProgramRun run = Run({"--s", dir.Path("none.png"), "--i", pattern});
  EXPECT_EQ(run.exitStatus, 5);
  EXPECT_EQ(WithoutTimes(run.output),
            Concat({kStart,
                    kDefaultEchoes,
                    {"Couldn't open screen file. GDI+ error. Code: 10."}}));
}

// The pattern path is the directory itself: it exists but is no image, and its code differs from
// that of a missing file.
TEST_F(BenchmarkRunTest, MissingPatternFile) {
  const ProgramRun run = Run({"--s", screen, "--i", dir.path()});
  EXPECT_EQ(run.exitStatus, 6);
  EXPECT_EQ(WithoutTimes(run.output),
            Concat({kStart,
                    kDefaultEchoes,
                    {"Screen image load time: <t>[ms]",
                     "Couldn't open pattern file. GDI+ error. Code: 2."}}));
}

TEST_F(BenchmarkRunTest, UnreadableFileAsUnprivilegedUser) {
  // Permission bits do not stop root, so the program has to run as another user, and only root can
  // switch to one.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  ASSERT_EQ(chmod(screen.c_str(), 0644), 0);
  ASSERT_EQ(chmod(pattern.c_str(), 0600), 0);
  const ProgramRun run = ::tarvex::testing::RunBenchmarkAsNobody(
      dir.path(), {"--s", screen, "--i", pattern});
  EXPECT_EQ(run.exitStatus, 6) << run.errors;
  const Text lines = WithoutTimes(run.output);
  // back() on an empty vector is undefined, so the test has to stop here when there was no output.
  ASSERT_FALSE(lines.empty()) << "no output; standard error: " << run.errors;
  EXPECT_EQ(lines.back(), "Couldn't open pattern file. GDI+ error. Code: 12.");
}

// Standard output that cannot be written: the run stops with status 10 and
// one line on standard error naming the system's reason.
struct WriteFailureCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  const char* script;  // "$0" "$@" runs the benchmark
  const char* reason;
};

class WriteFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(WriteFailureTest, EndsWithStatusTenAndSaysWhy) {
  const std::string examples = TARVEX_EXAMPLES;
  // Many hit lines, so that a reader that stops early is noticed.
  const ProgramRun run = ::tarvex::testing::RunProgram(
      "/bin/sh", {"-c", GetParam().script, BenchmarkExecutable(), "--s",
                  examples + "/desktop.png", "--i",
                  examples + "/pattern_none.png", "--d", "10", "--sr"});
  // The script ends with an echo or with head, so the shell returns 0 whatever the benchmark did.
  // The benchmark's own status arrives as the "status 10" text on standard error.
  EXPECT_EQ(run.exitStatus, 0) << run.errors;  // the script's own status
  EXPECT_EQ(run.errors, std::string("cannot write to standard output: ") +
                            GetParam().reason + "\nstatus 10\n");
}

// In the pipe case the ignored SIGPIPE is inherited by the benchmark, so its write fails with an
// error instead of killing it. The braces keep the echo on the left side of the pipe, where `$?`
// is the benchmark's status.
INSTANTIATE_TEST_SUITE_P(
    Outputs, WriteFailureTest,
    ::testing::Values(
        WriteFailureCase{"FullDevice",
                         "\"$0\" \"$@\" > /dev/full; echo \"status $?\" >&2",
                         "No space left on device"},
        WriteFailureCase{"ClosedOutput",
                         "\"$0\" \"$@\" >&-; echo \"status $?\" >&2",
                         "Bad file descriptor"},
        WriteFailureCase{
            "PipeClosedEarlyWithSigpipeIgnored",
            "trap '' PIPE; { \"$0\" \"$@\"; echo \"status $?\" >&2; } "
            "| head -n 1 > /dev/null",
            "Broken pipe"}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs without pinning, as no hit limit is set and the result does not depend on the number of
// scans.
TEST(ExampleRunTest, FindsOnceOccurringPatternOnDesktop) {
  const std::string examples = TARVEX_EXAMPLES;
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(),
      {"--s", examples + "/desktop.png", "--i", examples + "/pattern_once.png",
       "--a", "90", "--sr"});
  EXPECT_EQ(run.exitStatus, 0);
  const Text lines = WithoutTimes(run.output);
  // Taking five lines back from the end is valid only if there are that many.
  ASSERT_GE(lines.size(), 5u) << run.output;
  const Text tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail, (Text{"", "Found: 1", "X: 200, Y: 160, accuracy: 100", "",
                        "Total time elapsed: <t>[ms]"}));
}

}  // namespace
}  // namespace tarvex
