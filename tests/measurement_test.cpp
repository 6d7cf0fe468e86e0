// Repeated runs, both engines, the JSON results and the picture of the hits,
// through the real executable on the example desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "imaging/image_loader.h"
#include "search/search.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using nlohmann::json;
using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Lines;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::TempDir;

// The folder comes from a macro that the build must define, since there is no default here. File
// names are appended with their own slash.
const std::string kExamples = TARVEX_EXAMPLES;

// Puts the shared options ahead of the caller's, so {"--n", "4"} reaches the program as --s ...
// --sr --n 4. The shared part ends with the bare key --sr, so the caller's list must begin with a
// key, or its first word would be taken as a value of --sr. A key given again by the caller
// replaces the shared one, because a repeated key replaces its list.
ProgramRun RunOnDesktop(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(),
                   {"--s", kExamples + "/desktop.png", "--i",
                    kExamples + "/pattern_several.png", "--a", "99", "--sr"});
  // A hang guard: runs of the plain scan under a sanitizer take seconds.
  return ::tarvex::testing::RunProgram(BenchmarkExecutable(), arguments, {}, {},
                                       300);
}

// The printed statistics line of `phase` in the block of `engine`, as its
// five numbers.
std::vector<std::string> PrintedPhase(const std::string& output,
                                      const std::string& engine,
                                      const std::string& phase) {
  const std::vector<std::string> lines = Lines(output);
  // Each heading switches this on or off again, so with both engines printed, a phase line under
  // the other engine's heading is passed over.
  bool inBlock = false;
  for (const std::string& line : lines) {
    if (line.rfind("Statistics of ", 0) == 0) {
      inBlock = line.find(", " + engine + " scan") != std::string::npos;
    }
    // The tab and the space after the name tie the match to a whole phase name at the start of a
    // line, so the same word elsewhere in the output doesn't count.
    if (inBlock && line.rfind("\t" + phase + " ", 0) == 0) {
      std::vector<std::string> numbers;
      // Only figures with three decimals count: "12.345" is taken, a bare "4" is not. The
      // expression is static because compiling it is slow and this function is called for every
      // engine and phase.
      static const std::regex kNumber("[0-9]+\\.[0-9]{3}");
      for (auto it = std::sregex_iterator(line.begin(), line.end(), kNumber);
           it != std::sregex_iterator(); ++it) {
        numbers.push_back(it->str());
      }
      return numbers;
    }
  }
  // A phase that wasn't printed gives an empty list, which then differs from the five numbers
  // wanted and fails the comparison instead of crashing it.
  return {};
}

// Formats a JSON value the way the program prints it, so 1.23456 becomes "1.235" and the two can
// be compared as text without a tolerance. snprintf cuts off what doesn't fit in the 32 bytes
// instead of writing past them.
std::string ThreeDecimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// The environment variable runs the scan on each instruction set this
// processor runs, named in any case, and the results say which ran; a name
// it does not run is refused before any run.
TEST(MeasurementTest, InstructionSetForcedByTheEnvironment) {
  TempDir dir;
  const std::string path = dir.Path("out.json");
  // Every round writes to the same path. The status is asserted before the file is read, so a
  // failed run isn't judged by the results of the round before.
  for (const std::int64_t set : InstructionSets()) {
    std::string name = InstructionSetName(set);
    std::string lower = name;
    // Only the value passed in is lower-cased. The expectations below use the spelling of
    // InstructionSetName, so the program must map the name back to its own form.
    for (char& c : lower) c = static_cast<char>(std::tolower(c));
    // The third argument is a command to put in front, empty here, and the fourth holds
    // environment settings. No --e is given, so the engine found at engines[0] below is the
    // default one.
    const ProgramRun run = ::tarvex::testing::RunProgram(
        BenchmarkExecutable(),
        {"--s", kExamples + "/desktop.png", "--i",
         kExamples + "/pattern_several.png", "--n", "1", "--json", path},
        {}, {"TARVEX_INSTRUCTION_SET=" + lower}, 120);
    ASSERT_EQ(run.exitStatus, 0) << name << run.errors;
    EXPECT_NE(run.errors.find("the scan runs " + name), std::string::npos)
        << run.errors;
    std::ifstream file(path);
    const json results = json::parse(file);
    EXPECT_EQ(results["engines"][0]["instructionSet"], name);
  }
  // The refusal ends with status 8, the same as a bad option value. Its message is the last line
  // of the standard output, while the sets this processor does run are told on the error stream.
  const ProgramRun refused =
      ::tarvex::testing::RunProgram(BenchmarkExecutable(),
                                    {"--s", kExamples + "/desktop.png", "--i",
                                     kExamples + "/pattern_several.png"},
                                    {}, {"TARVEX_INSTRUCTION_SET=AVX9"});
  EXPECT_EQ(refused.exitStatus, 8);
  // This must be an ASSERT: back() on an empty vector is undefined, so the test has to stop here
  // if nothing was printed.
  ASSERT_FALSE(Lines(refused.output).empty());
  EXPECT_EQ(Lines(refused.output).back(),
            "Invalid value of TARVEX_INSTRUCTION_SET");
  EXPECT_NE(refused.errors.find("this processor runs "), std::string::npos)
      << refused.errors;
}

TEST(MeasurementTest, BothEnginesWithJsonResults) {
  TempDir dir;
  const std::string path = dir.Path("out.json");
  // One run feeds all the checks below, so the printed text and the JSON describe the same
  // measurements and can be compared exactly.
  const ProgramRun run =
      RunOnDesktop({"--n", "4", "--w", "1", "--e", "both", "--json", path});
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("Processing time, reference scan / vector scan: "),
            std::string::npos);

  std::ifstream file(path);
  ASSERT_TRUE(file) << path;
  // In a const json, looking up an absent key with operator[] is undefined, which is why the next
  // key is asserted with contains before it is read.
  const json results = json::parse(file);
  // The types and ranges are the schema's to check (results_match_schema);
  // here what this run must hold.
  ASSERT_TRUE(results.contains("referenceOverVector"));
  EXPECT_GT(results["referenceOverVector"]["searchMedianRatio"].get<double>(),
            0);
  // The first engine's tasks: one a processor where rows are shared, one
  // processor fewer with fixed bands.
  const std::size_t processors = results["processorsUsed"].get<std::size_t>();
  const std::size_t workers = results["workerCount"].get<std::size_t>();
  // With 8 processors this expects 8 workers for shared rows and 7 for fixed bands.
  EXPECT_EQ(workers, results["engines"][0]["scheduling"] == "shared rows"
                         ? processors
                         : processors - 1);

  // The hit count printed, and every engine's samples and statistics.
  std::smatch found;
  // The match holds iterators into run.output, not copies, so the searched string has to outlive
  // `found`.
  ASSERT_TRUE(
      std::regex_search(run.output, found, std::regex("Found: ([0-9]+)")));
  EXPECT_EQ(results["hitCount"].get<std::size_t>(), std::stoul(found[1]));
  // The first run's screen load takes fresh pages, each a minor fault; the
  // peak holds at least that screen's pixels.
  EXPECT_GT(results["engines"][0]["samples"][0]["screenLoadMinorFaults"]
                .get<std::int64_t>(),
            0);
  // Starting the product with a 64-bit 3 keeps it from overflowing int on large screens. At three
  // bytes a pixel, a screen of 1920 by 1080 needs more than 6,220,800 bytes.
  EXPECT_GT(results["peakResidentBytes"].get<std::int64_t>(),
            std::int64_t{3} * results["screen"]["width"].get<int>() *
                results["screen"]["height"].get<int>());
  // The newline in front requires the text to stand at the start of a line of its own.
  EXPECT_NE(run.output.find("\nPeak resident memory: "), std::string::npos);
  ASSERT_EQ(results["engines"].size(), 2u);
  for (const json& engine : results["engines"]) {
    const std::string name = engine["engine"].get<std::string>();
    // This checks both directions at once: the vector engine must name its instruction set, and
    // the reference engine must not hold a string there.
    EXPECT_EQ(engine["instructionSet"].is_string(), name == "vector") << name;
    ASSERT_EQ(engine["samples"].size(), 5u) << name;  // 1 warm-up, 4 timed
    EXPECT_TRUE(engine["samples"][0]["warmup"].get<bool>());
    // Shared rows run a task on every processor, the calling thread's too.
    const std::size_t tasks =
        engine["scheduling"] == "shared rows" ? processors : processors - 1;
    // The warm-up sample goes through the same checks as the timed ones.
    for (const json& sample : engine["samples"]) {
      EXPECT_EQ(sample["bandNs"].size(), tasks) << name;
      // The times are whole nanoseconds, so the sum must be exact and needs no tolerance.
      EXPECT_EQ(sample["totalNs"].get<std::int64_t>(),
                sample["screenLoadNs"].get<std::int64_t>() +
                    sample["patternLoadNs"].get<std::int64_t>() +
                    sample["searchNs"].get<std::int64_t>());
      // Processor time in its two modes adds up to the phase's.
      for (const std::string phase : {"screenLoad", "patternLoad", "search"}) {
        // The keys are built from the phase name: "search" gives searchCpuNs, searchUserNs and
        // searchSystemNs. Renaming one in the results breaks this lookup.
        EXPECT_EQ(sample[phase + "CpuNs"].get<std::int64_t>(),
                  sample[phase + "UserNs"].get<std::int64_t>() +
                      sample[phase + "SystemNs"].get<std::int64_t>())
            << name << " " << phase;
      }
    }
    const json& statistics = engine["statistics"];
    // The warm-up is kept among the 5 samples but left out of the statistics, hence 4.
    EXPECT_EQ(statistics["timedRuns"].get<int>(), 4);
    ASSERT_TRUE(statistics.contains("usageMedians")) << name;
    // Pairs each JSON key with the name printed for it, which isn't always the same: "search" is
    // printed as "processing". Only the first pair spells out its type, and the others take it
    // from there.
    for (const auto& [key, phase] : {std::pair{"screenLoad", "screen load"},
                                     {"patternLoad", "pattern load"},
                                     {"search", "processing"},
                                     {"total", "total"}}) {
      const json& numbers = statistics[key];
      // The order must be that of the printed columns: minimum, median, mean, maximum, standard
      // deviation. PrintedPhase returns the numbers by position, without names.
      const std::vector<std::string> want = {
          ThreeDecimals(numbers["minMs"].get<double>()),
          ThreeDecimals(numbers["medianMs"].get<double>()),
          ThreeDecimals(numbers["meanMs"].get<double>()),
          ThreeDecimals(numbers["maxMs"].get<double>()),
          ThreeDecimals(numbers["stddevMs"].get<double>())};
      EXPECT_EQ(PrintedPhase(run.output, name, phase), want)
          << name << " " << key;
    }
  }
}

// With "auto" the program decides the number of runs itself, so the test can't expect a fixed
// count and checks that the settings agree with the samples.
TEST(MeasurementTest, TheJsonCountsTheRunsMadeBesideThoseAsked) {
  TempDir dir;
  const std::string path = dir.Path("auto.json");
  // The plain scan reaches a second of searching in a few runs.
  const ProgramRun run =
      RunOnDesktop({"--n", "auto", "--e", "reference", "--json", path});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  std::ifstream file(path);
  const json results = json::parse(file);
  const json& settings = results["settings"];
  // Samples include warm-up runs where there are any, so this equality also needs a run without
  // them. No --w is passed here.
  EXPECT_EQ(settings["timedRuns"], results["engines"][0]["samples"].size());
  // Staying below 1000 shows that the program stopped by itself before reaching its upper limit.
  EXPECT_LT(settings["timedRuns"].get<int>(), 1000);
  // "auto" is recorded as a request for 1000 runs, and autoRuns tells it apart from a plain --n
  // 1000.
  EXPECT_EQ(settings["timedRunsRequested"], 1000);
  EXPECT_EQ(settings["autoRuns"], true);
}

TEST(MeasurementTest, MarkDrawsARectangleAroundEveryHit) {
  TempDir dir;
  const std::string path = dir.Path("marked.png");
  const ProgramRun run = RunOnDesktop({"--mark", path});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // The unmarked screen is loaded as well, to show that the picture keeps its size and that pixels
  // away from the lines keep their colour.
  const ImageDescriptor screen =
      LoadImageDescriptor(kExamples + "/desktop.png");
  const ImageDescriptor pattern =
      LoadImageDescriptor(kExamples + "/pattern_several.png");
  const ImageDescriptor marked = LoadImageDescriptor(path);
  ASSERT_EQ(marked.width, screen.width);
  ASSERT_EQ(marked.height, screen.height);
  // The mark is full magenta. Its first and third channels are equal, so the check reads the same
  // in RGB and BGR order.
  const auto isMark = [&marked](int x, int y) {
    const std::uint8_t* pixel = marked.Pixel(x, y);
    return pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255;
  };
  // regex_match must cover the whole line, so the trailing ".*" takes in whatever follows
  // "accuracy: ".
  static const std::regex kHit("X: ([0-9]+), Y: ([0-9]+), accuracy: .*");
  int hits = 0;
  for (const std::string& line : Lines(run.output)) {
    std::smatch match;
    if (!std::regex_match(line, match, kHit)) continue;
    ++hits;
    const int x = std::stoi(match[1]), y = std::stoi(match[2]);
    // Both corners are inclusive, hence the minus one: a hit at x = 10 with a pattern 20 pixels
    // wide covers columns 10 to 29.
    const int right = x + pattern.width - 1, bottom = y + pattern.height - 1;
    // These bounds are asserted before any pixel is read, because a hit past the edge would make
    // the loops below read outside the picture.
    ASSERT_LT(right, screen.width);
    ASSERT_LT(bottom, screen.height);
    // Walks the top and bottom edges together, then the left and right ones. The four corners
    // belong to both loops.
    for (int i = x; i <= right; ++i) {
      EXPECT_TRUE(isMark(i, y) && isMark(i, bottom)) << "hit " << x << "," << y;
    }
    for (int j = y; j <= bottom; ++j) {
      EXPECT_TRUE(isMark(x, j) && isMark(right, j)) << "hit " << x << "," << y;
    }
    // Inside the rectangle the screen is untouched.
    const int cx = x + pattern.width / 2, cy = y + pattern.height / 2;
    // Only the centre pixel is compared, three bytes of it. That needs a pattern large enough for
    // its centre to lie off the border, and no other hit's rectangle running through that point.
    EXPECT_EQ(std::memcmp(marked.Pixel(cx, cy), screen.Pixel(cx, cy), 3), 0);
  }
  // Without this, a run that found nothing would pass, since the checks in the loop would not be
  // reached.
  EXPECT_GE(hits, 2);
}

// `arguments` are added to those of RunOnDesktop, and `lastLine` must equal the whole last line of
// the standard output, not just a part of it.
struct RejectedCase {
  std::vector<std::string> arguments;
  int status;
  std::string lastLine;
};

class RejectedMeasurementTest : public ::testing::TestWithParam<RejectedCase> {
};

TEST_P(RejectedMeasurementTest, EndsWithStatusAndMessage) {
  const ProgramRun run = RunOnDesktop(GetParam().arguments);
  EXPECT_EQ(run.exitStatus, GetParam().status);
  const std::vector<std::string> lines = Lines(run.output);
  // Stops before back() is called on an empty list. Lines ahead of the last one are allowed and
  // not checked.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), GetParam().lastLine);
}

// Values refused or left out end with 8, files that can't be written with 13. "-1" reaches --w as
// a value, since only a word with two dashes makes a key, and 0 would be accepted there. The last
// two cases rely on the folder being absent and end with the system's own text for that error.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedMeasurementTest,
    ::testing::Values(
        RejectedCase{{"--n", "0"}, 8, "Invalid value of --n: at least 1 run"},
        RejectedCase{{"--w", "-1"}, 8, "Invalid value of --w: 0 runs or more"},
        RejectedCase{{"--e", "fast"},
                     8,
                     "Invalid value of --e: vector, reference or both"},
        RejectedCase{{"--json"}, 8, "Missing value of --json"},
        RejectedCase{{"--json", "/nonexistent/folder/out.json"},
                     13,
                     "Couldn't write the JSON file. No such file or directory"},
        RejectedCase{
            {"--mark", "/nonexistent/folder/out.png"},
            13,
            "Couldn't write the mark file. No such file or directory"}));

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// Removes the machine probe from the result file at `path`: a comparison
// with it is the plain one, whatever the machine did between the two runs
// of a test (under a loaded test suite the probes swing widely, and the
// drift they see rightly keeps verdicts back).
void WithoutProbe(const std::string& path) {
  json results;
  {
    // The inner block closes the input stream before the same path is opened again for writing.
    std::ifstream file(path);
    results = json::parse(file);
  }
  // Erasing by key does nothing if the key is absent, so calling this twice on a file is harmless.
  results.erase("probe");
  // The unnamed stream is closed at the end of this statement, so the whole file is on disk before
  // the next program run opens it.
  std::ofstream(path) << results.dump();
}

TEST(CompareTest, TheVectorScanIsFasterThanAReferenceBaseline) {
  TempDir dir;
  const std::string baseline = dir.Path("reference.json");
  const ProgramRun reference =
      RunOnDesktop({"--n", "6", "--e", "reference", "--json", baseline});
  ASSERT_EQ(reference.exitStatus, 0) << reference.errors;
  WithoutProbe(baseline);
  const std::string markdown = dir.Path("comparison.md");
  // No --e is given, so the default vector scan is measured against the reference scan's file.
  const ProgramRun run = RunOnDesktop(
      {"--n", "6", "--w", "1", "--compare", baseline, "--markdown", markdown});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // The change and both ends of its interval must carry a minus sign, so an interval that reaches
  // zero doesn't match. A line such as "processing 50.0 -> 1.0 ms -98.0 % [-98.1, -97.9]  p =
  // 0.002  faster" does, after its tab. The "e" and "-" in the last class admit values like
  // 1.2e-05.
  static const std::regex kProcessing(
      "\tprocessing +[0-9.]+ -> +[0-9.]+ ms +-[0-9.]+ % \\[-[0-9.]+, "
      "-[0-9.]+\\]  p = [0-9.e-]+  faster");
  bool found = false;
  for (const std::string& line : Lines(run.output)) {
    found = found || std::regex_match(line, kProcessing);
  }
  EXPECT_TRUE(found) << run.output;
  // Different engines are only warned about: the comparison is still made and the status stays 0.
  EXPECT_NE(run.errors.find("warning: the engines differ: \"reference\" in "
                            "the baseline, \"vector\" now"),
            std::string::npos)
      << run.errors;
  // This warning follows from WithoutProbe having removed the key from the baseline.
  EXPECT_NE(run.errors.find("the baseline holds no probe of its machine's"),
            std::string::npos)
      << run.errors;
  std::ifstream table(markdown);
  // The empty braces make the end-of-stream iterator, so the whole file is read. The cell borders
  // in the searches below tie the words to table cells.
  const std::string text(std::istreambuf_iterator<char>(table), {});
  EXPECT_NE(text.find("| processing |"), std::string::npos) << text;
  EXPECT_NE(text.find("| faster |"), std::string::npos) << text;
}

TEST(CompareTest, TheGateFailsASlowerSearchAndPassesAFasterOne) {
  TempDir dir;
  const std::string vector = dir.Path("vector.json");
  const std::string reference = dir.Path("reference.json");
  // This run serves only to make the baseline, with the default engine. The probe is removed so
  // that drift can't hold back the verdict the gate depends on.
  ASSERT_EQ(RunOnDesktop({"--n", "6", "--json", vector}).exitStatus, 0);
  WithoutProbe(vector);
  // The plain scan, about 50 times slower, against a vectorised baseline:
  // the gate ends with status 22 once the result files are written.
  const ProgramRun slower =
      RunOnDesktop({"--n", "6", "--e", "reference", "--compare", vector,
                    "--fail-if-slower", "50", "--json", reference});
  EXPECT_EQ(slower.exitStatus, 22) << slower.output << slower.errors;
  EXPECT_NE(slower.errors.find("--fail-if-slower 50: processing +"),
            std::string::npos)
      << slower.errors;
  {
    // Parsing the file shows that it is complete even though the program ended with a failure
    // status. The cast drops a result that isn't needed.
    std::ifstream written(reference);
    EXPECT_NO_THROW(static_cast<void>(json::parse(written)));
  }
  // The file just written becomes the baseline of the next run, so its probe has to go as well.
  WithoutProbe(reference);
  // The other way round the search is faster: status 0, whatever the bound.
  const ProgramRun faster = RunOnDesktop(
      {"--n", "6", "--compare", reference, "--fail-if-slower", "0:search"});
  EXPECT_EQ(faster.exitStatus, 0) << faster.output << faster.errors;
  EXPECT_NE(faster.errors.find(": within the bound"), std::string::npos)
      << faster.errors;
  // The gate needs a comparison and a phase it knows.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--n", "2", "--fail-if-slower", "5"},
        std::vector<std::string>{"--n", "2", "--compare", reference,
                                 "--fail-if-slower", "5:searching"}}) {
    // The first list has a gate but no baseline, the second a phase name that isn't known. Both
    // are refused as bad options with status 8, not with the gate's 22.
    EXPECT_EQ(RunOnDesktop(arguments).exitStatus, 8);
  }
}

TEST(CompareTest, BothEnginesAreComparedEngineWithEngine) {
  TempDir dir;
  const std::string baseline = dir.Path("both.json");
  // Here the probe stays in the baseline, unlike in the tests above, because the machine line
  // checked below needs one from both sessions.
  ASSERT_EQ(
      RunOnDesktop({"--n", "3", "--e", "both", "--json", baseline}).exitStatus,
      0);
  const std::string again = dir.Path("again.json");
  const ProgramRun run = RunOnDesktop(
      {"--n", "3", "--e", "both", "--compare", baseline, "--json", again});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  for (const char* engine : {"vector", "reference"}) {
    EXPECT_NE(run.output.find(std::string("(") + engine + " scan there, " +
                              engine + " scan here;"),
              std::string::npos)
        << run.output;
  }
  // Here the text must be absent: each engine is paired with itself, so there is no difference to
  // warn of.
  EXPECT_EQ(run.errors.find("the engines differ"), std::string::npos)
      << run.errors;
  // Both sessions probed the machine: the drift between them is told.
  EXPECT_NE(run.output.find("\tmachine: "), std::string::npos) << run.output;
  std::ifstream file(again);
  const json results = json::parse(file);
  ASSERT_EQ(results["comparisons"].size(), 2u);
  // The comparisons keep the order of the engines, vector first and reference second, and the
  // single "comparison" repeats the first of them.
  EXPECT_EQ(results["comparisons"][1]["baselineEngine"], "reference");
  EXPECT_EQ(results["comparison"], results["comparisons"][0]);
}

TEST(CompareTest, AnUnreadableBaselineEndsBeforeTheFirstRun) {
  TempDir dir;
  // The two bytes open an object but give no quoted key, so no JSON parser can accept them.
  const std::string baseline = dir.Write("not.json", {'{', 'x'});
  const ProgramRun run = RunOnDesktop({"--n", "3", "--compare", baseline});
  EXPECT_EQ(run.exitStatus, 17);
  EXPECT_EQ(Lines(run.output).back(),
            "Couldn't read the baseline file. it is not JSON");
  // No load time in the output shows that the program stopped before measuring anything.
  EXPECT_EQ(run.output.find("load time"), std::string::npos);
}

TEST(MeasurementTest, OneProcessorIsOneTaskInTheHeaderAndTheJson) {
  TempDir dir;
  const std::string results = dir.Path("one.json");
  // Calls RunProgram directly because it needs a command in front, which RunOnDesktop doesn't
  // offer. taskset binds the program to processor 0, so it has one processor to use however many
  // the machine has.
  const ProgramRun run =
      ::tarvex::testing::RunProgram(BenchmarkExecutable(),
                                    {"--s", kExamples + "/desktop.png", "--i",
                                     kExamples + "/pattern_once.png", "--n",
                                     "1", "--w", "0", "--json", results},
                                    {"taskset", "-c", "0"}, {}, 300);
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // The numbers also pin the wording: "1 timed run" is singular and "0 warm-up runs" plural.
  EXPECT_NE(run.output.find("Statistics of 1 timed run after 0 warm-up runs, "),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find(", 1 processor, 1 band task [ms]:"),
            std::string::npos)
      << run.output;
  std::ifstream in(results);
  const json report = json::parse(in);
  EXPECT_EQ(report["processorsUsed"], 1);
  EXPECT_EQ(report["workerCount"], 1);
  for (const json& sample : report["engines"][0]["samples"]) {
    // The size is asserted first because the next line reads element 0. That single band must show
    // some time, while the leftover must be exactly zero.
    ASSERT_EQ(sample["bandNs"].size(), 1u);
    EXPECT_GT(sample["bandNs"][0].get<std::int64_t>(), 0);
    EXPECT_EQ(sample["leftoverNs"], 0);
  }
}

}  // namespace
}  // namespace tarvex
