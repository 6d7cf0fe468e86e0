// A newcomer's first contact with the real executable: what each command
// line prints on standard output (byte for byte, load times aside), what it
// says on standard error, and its exit status.
#include <gtest/gtest.h>

#include <regex>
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

// TARVEX_EXAMPLES is a macro that has to expand to a string when this is compiled. The two paths
// below are built from this constant during static initialization, which runs in order of
// definition within one source file, so it must stay above them.
const std::string kExamples = TARVEX_EXAMPLES;
// The screen image for the cases that get past loading. ReportOf() and the notes about hits rely
// on its being 1920 x 1080 and on its exact pixels, so replacing the picture changes hit counts as
// well as sizes.
const std::string kDesktop = kExamples + "/desktop.png";
// The pattern searched for in the desktop image, 40 x 40 pixels according to ReportOf(). The
// colour quoted in the flood note (red 253, green 246, blue 227) is its top-left pixel.
const std::string kOnce = kExamples + "/pattern_once.png";

// The two parts are joined as adjacent literals, so TARVEX_BANNER_WORDS must be a plain string
// literal. The same words are expected after "build: " in the output of --version.
const std::string kBannerLine =
    "Tarvex benchmark v. 0.0.0a " TARVEX_BANNER_WORDS;
const std::string kRule = "-----------------------------";
// This line and the next are expected on standard output, where lines are compared without their
// ends. The advice that goes with them is expected on standard error.
const std::string kNoScreen = "Screen image file path is not defined";
const std::string kNoPattern = "Pattern image file path is not defined";
// It carries its own "\n", unlike the constants above, because standard error is compared as one
// whole string. Cases with an earlier message put that message in front of this one.
const std::string kNoScreenError = "no screen image given: add --s <file>\n";
// The order is the order in which the program echoes the options. A case that fails part way lists
// just the echoes before the failure: with an unreadable --c, accuracy and deviation are echoed
// and the third line gives way to the error.
const std::string kDefaultEchoes[] = {
    "Accuracy: set to default", "Color deviation (absolute): set to default",
    "Max found images count: set to default"};

// One command line and all it must produce. The cases fill it by position in braces, so reordering
// the fields or inserting one means changing every case.
struct CommandCase {
  // Becomes the last part of the test's name, so it must be unique in the list and made of
  // letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // An option and its value are separate elements, as in {"--d", "-5"}. The path of the executable
  // is not among them, since it is passed to RunProgram() on its own.
  std::vector<std::string> arguments;
  // In the cases below 0 is success, 3 no screen, 4 no pattern, 5 a screen image that cannot be
  // loaded, 7 an invalid search zone, 8 a bad or missing option value and 14 an unsupported --mark
  // file type.
  int status;
  // The entire output in order, banner and blank lines included: one extra, missing or swapped
  // line fails the case.
  std::vector<std::string> lines;  // standard output; load times read "N"
  // Nothing is masked here, so a message that contained a measured time could not be matched. An
  // empty string demands that the program stay silent on standard error.
  std::string errors;              // the whole of standard error
};

// The fixture holds no state; everything a test needs comes from its parameter, so the cases do
// not depend on each other or on their order.
class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

// Standard output with the measured times, which vary, written as N.
std::vector<std::string> OutputLines(const std::string& output) {
  // Static, so the expression is compiled once for all cases. "$1" puts the matched word back:
  // "Screen image load time: 12[ms]" becomes "Screen image load time: N[ms]", and "Total time
  // elapsed: 57[ms]" matches through "elapsed". The digits must run straight up to "[ms]", so a
  // time such as 1.5[ms] stays as it is and fails the comparison.
  static const std::regex kTime("(time|elapsed): [0-9]+\\[ms\\]");
  std::vector<std::string> lines;
  for (const std::string& line : Lines(output)) {
    // A line without a time comes through unchanged, so the rest of the output is still checked
    // exactly.
    lines.push_back(std::regex_replace(line, kTime, "$1: N[ms]"));
  }
  return lines;
}

// The three checks are EXPECT rather than ASSERT, so a wrong exit status does not hide the output
// and the messages, which usually tell why it is wrong.
TEST_P(CommandLineTest, PrintsAndExits) {
  const CommandCase& c = GetParam();
  const ::tarvex::testing::ProgramRun run =
      RunProgram(BenchmarkExecutable(), c.arguments);
  EXPECT_EQ(run.exitStatus, c.status);
  EXPECT_EQ(OutputLines(run.output), c.lines);
  EXPECT_EQ(run.errors, c.errors);
}

// Takes its argument by value, so the two banner lines go into a private copy and callers can pass
// a braced list. Banner({}) gives the banner alone, which UsageOutput() builds on.
std::vector<std::string> Banner(std::vector<std::string> after) {
  after.insert(after.begin(), {kBannerLine, kRule});
  return after;
}

// The banner and the usage text as lines (its entries ending in "\n" leave
// an empty line).
std::vector<std::string> UsageOutput() {
  std::vector<std::string> lines = Banner({});
  // kUsageText comes from the driver's own header, so a rewording there changes this expectation
  // too. What is tested is that the text is printed whole and in order after the banner, not how
  // it is worded.
  for (const std::string_view entry : kUsageText) {
    // Every entry gets one more "\n", so an entry "x\n" becomes "x\n\n" and yields "x" and an
    // empty line. The string_view is turned into a string first because it cannot be joined to a
    // literal with +.
    for (const std::string& line : Lines(std::string(entry) + "\n"))
      lines.push_back(line);
  }
  return lines;
}

// Expects --help to print everything --h prints and then the options the usage text leaves out.
std::vector<std::string> HelpOutput() {
  std::vector<std::string> lines = UsageOutput();
  // Unlike the usage text, these lines are spelled out, so any change to the program's wording or
  // order has to be repeated here. Literals without a comma between them form one line; a comma
  // lost between two options would silently merge them into one expected line.
  for (const char* line : {
           "\t--help - show the usage text and every option beyond it",
           "\t--version - show the version, the build, the instruction sets "
           "and the libraries",
           "\t--n <N|auto> - time N runs, each loading both images again, "
           "and print their statistics; auto: at least 10 runs and 1 s of "
           "searching, at most 1000 (default: 1)",
           "\t--w <N> - run N warm-up runs first, not timed (default: 0)",
           "\t--e <vector|reference|both> - the scan to run; both alternates "
           "them run by run and compares them (default: vector)",
           "\t--json <filePath> - write the settings, every sample and the "
           "statistics as JSON",
           "\t--csv <filePath> - write every sample as a line of CSV",
           "\t--markdown <filePath> - write the statistics, and the "
           "comparison, as Markdown tables",
           "\t--compare <baseline.json> - compare this run with a saved "
           "--json file: medians, change with a 95 % interval, Mann-Whitney U "
           "test, verdict",
           "\t--noise <percent> - changes within this are no change in "
           "--compare (default: 2)",
           "\t--processors <list> - run on these processors alone (0-3,8: "
           "numbers and ranges), the search on as many",
           "\t--fail-if-slower <percent>[:phase] - with --compare or --vs: end "
           "with status 22 when the phase (search, screenLoad, patternLoad or "
           "total; default search) is found slower by more than this",
           "\t--sweep <processors|d|a>=<V1,V2,...> - run the benchmark once "
           "per value, each a process, in 3 interleaved rounds, and print "
           "one table (for processors the speed-up and the efficiency)",
           "\t--vs [EXECUTABLE] [OPTIONS...] - last: compare these runs (A) "
           "with another build's or with other options (B), in blocks of "
           "processes that alternate, pair by pair",
           "\t--mark <filePath> - write the screen with a rectangle around "
           "every hit, as PNG, BMP or JPEG by the file name's extension",
           "\t--x11 [DISPLAY] - in place of --s: capture the screen image "
           "from the root window of an X11 display (default: $DISPLAY), anew "
           "at every run",
           "\t--x11-timeout <seconds> - with --x11: how long one answer of the "
           "X server may take before the capture fails (default: 10)",
           "\t--score <specified|strict> - strict: every pattern pixel is "
           "compared, column 0 and the corner colour included, each row to "
           "its end (default: specified)",
           "\t--mask <alpha|alpha:T|FILE> - compare only the pattern pixels "
           "of alpha 255 (alpha:T: of alpha T or more), or those that are not "
           "black in FILE, an image of the pattern's size",
           "\t--distinct - of hits whose rectangles overlap, report only the "
           "best-scored (the first in row order among equals)",
           "\t--save-capture <file.png> - with --x11: write the first capture "
           "as PNG, to benchmark the same pixels from the file",
       }) {
    lines.push_back(line);
  }
  return lines;
}

// The echoes of a run whose options are all defaults, then the lines that
// open the benchmark, then `after`.
std::vector<std::string> Started(std::vector<std::string> echoes,
                                 std::vector<std::string> after) {
  // The echoes are whatever the caller passes: Defaults() for the zone cases, altered lines such
  // as "Accuracy: set to 100" where an option was given. They go straight after the banner.
  std::vector<std::string> lines = Banner(std::move(echoes));
  // Three empty lines separate the echoes from the start line. Runs refused while their options
  // are read never get this far, so their cases use Banner() instead.
  for (const char* line : {"", "", "", "Benchmark start...."}) {
    lines.push_back(line);
  }
  lines.insert(lines.end(), after.begin(), after.end());
  return lines;
}

// Returns a fresh copy that Started() can consume. Pointers to strings do not convert to strings,
// so the braces pick the vector's range constructor and copy the three echoes.
std::vector<std::string> Defaults() {
  return {std::begin(kDefaultEchoes), std::end(kDefaultEchoes)};
}

// The report of a successful run, with the load times already in the form OutputLines() gives
// them. Sizes, accuracy 80 and maximum -1 are fixed, so it fits only kDesktop with kOnce and
// default --a and --c. The zone is the one after clamping, and `deviation` must be given whenever
// the case sets --d.
std::vector<std::string> ReportOf(const std::string& zone,
                                  const std::string& found,
                                  const std::string& deviation = "0") {
  return {"Screen image load time: N[ms]",
          "Pattern image load time: N[ms]",
          "",
          "Benchmark settings:",
          "\tAccuracy: 80",
          "\tColor deviation (absolute): " + deviation,
          "\tMax found images count: -1",
          "\tScreen width: 1920",
          "\tScreen height: 1080",
          "\tPattern width: 40",
          "\tPattern height: 40",
          "\tSearch zone: " + zone,
          "\tShow results: false",
          "",
          "Tarvex processing time: N[ms]",
          "",
          "Found: " + found,
          "",
          "Total time elapsed: N[ms]"};
}

// Cases refused with status 4, 8 or 14 stop before any image is opened, so a.png and b.png need
// not exist; missing.png must not exist where the program runs. In ClampedZoneIsNamed, --z -5 0
// 5000 leaves out y2, which becomes the screen height 1080; then -5 is raised to 0 and 5000
// lowered to 1920. In FloodIsExplained, 136615 of 2073600 pixels is 6.588 %, printed as 6.6. The
// lambda at the end names each test after its case, as in
// Cases/CommandLineTest.PrintsAndExits/Help.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    ::testing::Values(
        CommandCase{"NoArguments",
                    {},
                    3,
                    Banner({kNoScreen}),
                    "no images given: --s <screen file> --i <pattern file> "
                    "runs the benchmark, --help lists the options\n" +
                        kNoScreenError},
        CommandCase{"Help", {"--help", "--a", "abc"}, 0, HelpOutput(), ""},
        // --h stays the specified usage, and wins over --help.
        CommandCase{"SpecifiedUsage", {"--h", "--help"}, 0, UsageOutput(), ""},
        CommandCase{"OneHyphenHelp",
                    {"-h"},
                    3,
                    Banner({kNoScreen}),
                    "\"-h\" is read as a value, not an option: options start "
                    "with two hyphens (--h or --help)\n" +
                        kNoScreenError},
        CommandCase{"OneHyphenPaths",
                    {"-s", "shot.png", "-i", "p.png"},
                    3,
                    Banner({kNoScreen}),
                    "\"-s\" is read as a value, not an option: options start "
                    "with two hyphens (--s or --sr or --sweep or --score or "
                    "--save-capture)\n"
                    "\"-i\" is read as a value, not an option: options start "
                    "with two hyphens (--i)\n" +
                        kNoScreenError},
        // A negative number is a value like any other.
        CommandCase{
            "NegativeNumberIsNoOption",
            {"--s", "missing.png", "--i", "p.png", "--c", "-5"},
            5,
            Banner({"Accuracy: set to default",
                    "Color deviation (absolute): set to default",
                    "Max found images count: set to -5", "", "", "",
                    "Benchmark start....",
                    "Couldn't open screen file. GDI+ error. Code: 10."}),
            "cannot load the screen image \"missing.png\": No such "
            "file or directory\n"},
        // Unknown keys change nothing on standard output.
        CommandCase{"UnknownKeysGetTheNearestKnownOne",
                    {"--A", "90", "--SR", "--jsn", "x", "--q", "--h"},
                    0,
                    UsageOutput(),
                    "ignoring unknown option --A (did you mean --a?)\n"
                    "ignoring unknown option --SR (did you mean --sr?)\n"
                    "ignoring unknown option --jsn (did you mean --json?)\n"
                    "ignoring unknown option --q\n"},
        CommandCase{"NoPattern",
                    {"--s", "a.png"},
                    4,
                    Banner({kNoPattern}),
                    "no pattern image given: add --i <file>\n"},
        CommandCase{"UnreadableNumber",
                    {"--s", "a.png", "--i", "b.png", "--d", "1x", "--c", "q"},
                    8,
                    Banner({"Accuracy: set to default",
                            "Color deviation (absolute): set to 1",
                            "Invalid value of --c: invalid stoi argument"}),
                    "--d 1x: read as 1, ignoring \"x\" after the number\n"
                    "--c takes a number (<N>): \"q\" does not start with "
                    "one\n"},
        CommandCase{
            "NumberOutOfRange",
            {"--s", "a.png", "--i", "b.png", "--d", "99999999999"},
            8,
            Banner({"Accuracy: set to default",
                    "Invalid value of --d: stoi argument out of range"}),
            "--d takes a number (<0-100>): \"99999999999\" is out of "
            "range\n"},
        CommandCase{"MissingValue",
                    {"--s", "a.png", "--i", "b.png", "--a"},
                    8,
                    Banner({"Missing value of --a"}),
                    "--a needs a value: --a <0.0-100.0>\n"},
        CommandCase{"TooFewRuns",
                    {"--s", "a.png", "--i", "b.png", "--n", "0"},
                    8,
                    Banner({"Accuracy: set to default",
                            "Color deviation (absolute): set to default",
                            "Max found images count: set to default",
                            "Invalid value of --n: at least 1 run"}),
                    "--n takes at least 1 run, not 0\n"},
        CommandCase{"UnknownEngine",
                    {"--s", "a.png", "--i", "b.png", "--e", "fast"},
                    8,
                    Banner({"Accuracy: set to default",
                            "Color deviation (absolute): set to default",
                            "Max found images count: set to default",
                            "Invalid value of --e: vector, reference or both"}),
                    "--e takes vector, reference or both, not \"fast\"\n"},
        CommandCase{
            "ClampedValuesAreNamed",
            {"--s", "missing.png", "--i", "b.png", "--a", "150%", "--d", "-5"},
            5,
            Started({"Accuracy: set to 100",
                     "Color deviation (absolute): set to 0",
                     "Max found images count: set to default"},
                    {"Couldn't open screen file. GDI+ error. Code: 10."}),
            "--a 150%: read as 150, ignoring \"%\" after the number\n"
            "--a 150% is above 100: using 100\n"
            "--d -5 is below 0: using 0\n"
            "cannot load the screen image \"missing.png\": No such "
            "file or directory\n"},
        CommandCase{"ClampedZoneIsNamed",
                    {"--s", kDesktop, "--i", kOnce, "--z", "-5", "0", "5000"},
                    0,
                    Started(Defaults(), ReportOf("(0, 0, 1920, 1080)", "5")),
                    "the search zone (-5, 0, 5000, 1080) reaches outside the "
                    "1920 x 1080 screen: searching (0, 0, 1920, 1080)\n"},
        CommandCase{"InvalidZoneIsExplained",
                    {"--s", kDesktop, "--i", kOnce, "--z", "500", "0", "400"},
                    7,
                    Started(Defaults(), {"Screen image load time: N[ms]",
                                         "Pattern image load time: N[ms]",
                                         "Invalid search zone."}),
                    "the search zone (500, 0, 400, 1080), clamped to the 1920 "
                    "x 1080 screen, is (500, 0, 400, 1080): its right edge x2 "
                    "= 400 lies left of its left edge x1 = 500\n"},
        CommandCase{"MarkOfAnUnknownType",
                    {"--s", "a.png", "--i", "b.png", "--mark", "out.gif"},
                    14,
                    Banner({"Accuracy: set to default",
                            "Color deviation (absolute): set to default",
                            "Max found images count: set to default",
                            "Invalid value of --mark: the file name must end "
                            "in .png, .bmp, .jpg or .jpeg"}),
                    "--mark writes the format its file name names: "
                    "\"out.gif\" ends in none of .png, .bmp, .jpg, .jpeg\n"},
        CommandCase{"JsonToStandardOutputIsRefused",
                    {"--s", "a.png", "--i", "b.png", "--json", "-"},
                    8,
                    Banner({"Accuracy: set to default",
                            "Color deviation (absolute): set to default",
                            "Max found images count: set to default",
                            "Invalid value of --json: - (standard output "
                            "carries the report)"}),
                    "--json takes a file name; standard output carries the "
                    "report, so \"-\" is refused (use --json /dev/stdout to "
                    "mix them)\n"},
        // The pattern's top-left colour covers little of the desktop: the
        // note says so, and what else to try.
        CommandCase{"FloodIsExplained",
                    {"--s", kDesktop, "--i", kOnce, "--d", "20"},
                    0,
                    Started({"Accuracy: set to default",
                             "Color deviation (absolute): set to 20",
                             "Max found images count: set to default"},
                            ReportOf("(0, 0, 1920, 1080)", "375996", "20")),
                    "note: 375996 hits. 136615 of the 2073600 pixels of the "
                    "zone (6.6 %) have the pattern's top-left colour (red "
                    "253, green 246, blue 227); screen pixels of that colour "
                    "are skipped, so they are not the reason. The pattern may "
                    "be flat or common: raise --a or lower --d, or cut a more "
                    "distinctive pattern.\n"},
        // At the widest deviation every pixel matches, whatever the colours.
        CommandCase{"FloodAtTheWidestDeviationIsExplained",
                    {"--s", kDesktop, "--i", kOnce, "--d", "100"},
                    0,
                    Started({"Accuracy: set to default",
                             "Color deviation (absolute): set to 100",
                             "Max found images count: set to default"},
                            ReportOf("(0, 0, 1920, 1080)", "2009622", "100")),
                    "note: 2009622 hits. At --d 100 every screen pixel matches "
                    "every pattern pixel: lower --d.\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Kept apart from the table because this output depends on the build and the machine: the first
// two lines are compared exactly, the others only by shape or by what they contain.
TEST(VersionTest, NamesTheBuildTheInstructionSetsAndTheLibraries) {
  const ::tarvex::testing::ProgramRun run =
      RunProgram(BenchmarkExecutable(), {"--version"});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.errors, "");
  const std::vector<std::string> lines = Lines(run.output);
  // ASSERT, because the checks below index lines[0] to lines[6] and would read past the end of a
  // shorter vector. The raw output is printed on failure, as the count alone says little.
  ASSERT_EQ(lines.size(), 7u) << run.output;
  // The wording differs from the banner, which has "v. " before the number, so kBannerLine cannot
  // be reused here.
  EXPECT_EQ(lines[0], "Tarvex benchmark 0.0.0a");
  EXPECT_EQ(lines[1], "build: " TARVEX_BANNER_WORDS);
  // regex_match must cover the whole line. Each list needs at least one name, each after a space,
  // in capitals, digits and underscores: "compiled in: SSE2 AVX2;" fits, while a name with a dot
  // or a small letter would not.
  EXPECT_TRUE(std::regex_match(
      lines[2], std::regex("instruction sets compiled in:( [A-Z0-9_]+)+; this "
                           "processor runs:( [A-Z0-9_]+)+; the scan uses "
                           "[A-Z0-9_]+")))
      << lines[2];
  EXPECT_TRUE(std::regex_match(lines[3], std::regex("compiler: .+")));
  // Mostly just the major version is pinned, so a minor library update passes and a new major
  // version fails. The names are searched for anywhere in the line, so their order does not
  // matter.
  for (const char* library : {"libpng 1.", "libjpeg", "giflib 5.", "libtiff 4.",
                              "libwebp 1.", "libdeflate 1."}) {
    EXPECT_NE(lines[4].find(library), std::string::npos) << lines[4];
  }
  // Accepts a lower-case hexadecimal commit or the word "unknown", with nothing after it, so a
  // suffix on the commit would fail.
  EXPECT_TRUE(
      std::regex_match(lines[5], std::regex("commit: ([0-9a-f]+|unknown)")))
      << lines[5];
  // Only the shape is checked: [0-9:]{8} accepts 03:04:05 but also eight digits. The parts written
  // .* may be empty, whereas the processor count, the MHz figure and the three load values must be
  // there.
  EXPECT_TRUE(std::regex_match(
      lines[6],
      std::regex("machine: .*, [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z, "
                 ".*, [0-9]+ logical processors, [0-9]+ MHz; load "
                 "[0-9.]+ [0-9.]+ [0-9.]+; caches.*")))
      << lines[6];
}

}  // namespace
}  // namespace tarvex
