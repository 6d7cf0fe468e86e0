/*
 * Turns the command line into BenchmarkSettings, or into an exit status when the run must not
 * start. ReadSettings parses the arguments, reports doubtful ones, answers the help and version
 * options, and then walks kOptions, calling the reader of each entry on the same settings. A
 * reader that cannot go on throws SettingsStop, which ReadSettings turns into a line on the
 * output, an explanation on the diagnostics and a status. The same table feeds the help lines, the
 * known-key test and the spelling suggestions. Its order therefore decides the order of the echoes
 * and which bad option is reported first.
 */
#include "driver/settings_reader.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>

#include "driver/build_info.h"
#include "driver/exit_status.h"
#include "driver/hit_rule_options.h"
#include "driver/machine_description.h"
#include "driver/measurement_options.h"
#include "driver/option_reader.h"
#include "driver/option_suggestions.h"
#include "driver/option_table.h"
#include "driver/printable_text.h"
#include "driver/sweep_run.h"
#include "driver/usage_text.h"
#include "driver/version_text.h"
#include "imaging/image_writers.h"
#include "imaging/library_versions.h"

namespace tarvex {
namespace {

// Comes before the usage text and before the settings' echoes; --version without --h is answered
// earlier and prints no banner.
void WriteBanner(std::ostream& out) {
  out << "Tarvex benchmark v. 0.0.0a"
      << " " << kBuildTypeWord << " " << kArchitectureWord << std::endl;
  out << "-----------------------------" << std::endl;
}

void WriteUsage(std::ostream& out) {
  for (const std::string_view line : kUsageText) out << line << std::endl;
}

void ReadScreenPath(OptionReader& reader, BenchmarkSettings& settings) {
  std::optional<std::string> path = reader.Path("s");
  if (reader.Has("x11")) {
    // The capture takes the screen file's place; ReadX11Display reads it.
    if (path) {
      throw SettingsStop{kStatusBadOptionValue,
                         "Invalid value of --x11: --s names a screen file too",
                         "--x11 captures the screen image in place of --s: "
                         "give one of them"};
    }
    // screenFilePath keeps its initial value here, and a missing --s is no error once --x11 is
    // given.
    return;
  }
  if (!path) {
    // This entry is read before the pattern's, so a command line without either image ends with
    // this status, not with kStatusNoPatternPath.
    throw SettingsStop{kStatusNoScreenPath,
                       "Screen image file path is not defined",
                       "no screen image given: add --s <file>"};
  }
  settings.screenFilePath = std::move(*path);
}

void ReadPatternPath(OptionReader& reader, BenchmarkSettings& settings) {
  std::optional<std::string> path = reader.Path("i");
  if (!path) {
    throw SettingsStop{kStatusNoPatternPath,
                       "Pattern image file path is not defined",
                       "no pattern image given: add --i <file>"};
  }
  // Given more than once, every pattern is searched in each run, in the
  // order given; one given once is the search as specified.
  std::vector<std::string> paths;
  // Each use of --i holds its own list of values, and only the first value of a use counts. A use
  // without a value adds no path.
  for (const std::vector<std::string>& use : reader.options.uses["i"]) {
    if (!use.empty()) paths.push_back(use.front());
  }
  // With fewer than two paths collected, the list becomes the one path that Path returned. So
  // patternFilePaths has at least one element, and its first equals patternFilePath: "--i a.png
  // --i b.png" keeps both, "--i a.png" gives a list of one.
  if (paths.size() < 2) paths = {*path};
  // Copied before the next line moves the list away; in the other order front() would read an
  // emptied vector.
  settings.patternFilePath = paths.front();
  settings.patternFilePaths = std::move(paths);
}

// Stores the edges as given, without clamping, because the screen's size is not known yet.
// RequestedZone and ClampedZone resolve them later, including -1 for the far edge.
void ReadZone(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("z")) return;
  const std::vector<std::string> values = OptionValues(reader.options, "z");
  int* const edges[] = {&settings.x1, &settings.y1, &settings.x2, &settings.y2};
  // Fewer than four values set only the leading edges, and surplus values are ignored: "--z 10 20"
  // sets x1 = 10 and y1 = 20 and leaves x2 and y2 at their defaults.
  const std::size_t count = std::min<std::size_t>(values.size(), 4);
  for (std::size_t n = 0; n < count; ++n) {
    *edges[n] = Converted(reader, "z", values[n], ValueToInt);
  }
}

// Limits the accuracy to 0 through 100 and echoes the value kept: 150 is stored and echoed as 100,
// -3 as 0. Without --a it is 80.
void ReadAccuracy(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("a")) {
    settings.accuracy = 80;
    reader.out << "Accuracy: set to default" << std::endl;
    return;
  }
  const std::string value = reader.First("a");
  const double read = Converted(reader, "a", value, ValueToDouble);
  double accuracy = read;
  // Not-a-number passes both tests unchanged.
  if (accuracy < 0) accuracy = 0;
  if (accuracy > 100) accuracy = 100;
  settings.accuracy = accuracy;
  // Not-a-number is unequal even to itself, so comparing `read` with `accuracy` would show a
  // change although nothing was clamped.
  if (!std::isnan(read)) NoteClamp(reader, "a", value, read, accuracy);
  reader.out << "Accuracy: set to " << settings.accuracy << std::endl;
}

// Works in whole numbers from 0 to 100: 250 is stored as 100 and -5 as 0. NoteClamp gets the value
// both before and after, and the echo shows the one stored.
void ReadDeviation(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("d")) {
    settings.colorDeviation = 0;
    reader.out << "Color deviation (absolute): set to default" << std::endl;
    return;
  }
  const std::string value = reader.First("d");
  const int deviation = Converted(reader, "d", value, ValueToInt);
  settings.colorDeviation = std::clamp(deviation, 0, 100);
  NoteClamp(reader, "d", value, deviation, settings.colorDeviation);
  reader.out << "Color deviation (absolute): set to " << settings.colorDeviation
             << std::endl;
}

// Unlike the accuracy and the deviation, the count is not clamped: whatever integer is converted
// is stored, negative ones included. -1 is also what a missing --c leaves.
void ReadHitLimit(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("c")) {
    settings.maxFoundCount = -1;
    reader.out << "Max found images count: set to default" << std::endl;
    return;
  }
  settings.maxFoundCount =
      Converted(reader, "c", reader.First("c"), ValueToInt);
  reader.out << "Max found images count: set to " << settings.maxFoundCount
             << std::endl;
}

// The option's presence alone decides; a value written after it is not looked at here.
void ReadShowResults(OptionReader& reader, BenchmarkSettings& settings) {
  settings.showResults = reader.Has("sr");
}

// Every option the program knows, in the order they are read: the paths
// first (statuses 3 and 4), then the echoed search settings, then the
// measuring options, which write no echo.
struct OptionEntry {
  // The name without its two hyphens, compared exactly, so capitals matter.
  const char* key;
  const char* values;   // as the usage shows them
  const char* meaning;  // one line
  // ExtraOptionsUsage skips the entries where this is true, so each option is meant to appear once
  // in the output of --help.
  bool specified;       // listed in the usage text of --h
  // Null where the loop in ReadSettings has nothing to call. The entry still counts as known, so
  // its key draws no warning.
  void (*read)(OptionReader&, BenchmarkSettings&);  // --h: answered first
};

// A new entry is at once known to the typo check and the suggestions, and --help lists it when
// `specified` is false. Its place matters, since a reader sees only the settings stored by the
// entries above it.
constexpr OptionEntry kOptions[] = {
    {"h", "", "show the usage text", true, nullptr},
    {"help", "", "show the usage text and every option beyond it", false,
     nullptr},
    {"version", "",
     "show the version, the build, the instruction sets and the libraries",
     false, nullptr},
    {"s", "<filePath>", "load screen image from file", true, ReadScreenPath},
    {"i", "<filePath>", "load pattern image from file", true, ReadPatternPath},
    {"z", "<x1> <y1> <x2> <y2>", "set search zone", true, ReadZone},
    {"a", "<0.0-100.0>", "set search accuracy", true, ReadAccuracy},
    {"d", "<0-100>", "set color deviation", true, ReadDeviation},
    {"c", "<N>", "set max possible found images", true, ReadHitLimit},
    {"sr", "", "show results", true, ReadShowResults},
    {"n", "<N|auto>",
     "time N runs, each loading both images again, and print their "
     "statistics; auto: at least 10 runs and 1 s of searching, at most 1000 "
     "(default: 1)",
     false, ReadTimedRuns},
    {"w", "<N>", "run N warm-up runs first, not timed (default: 0)", false,
     ReadWarmupRuns},
    {"e", "<vector|reference|both>",
     "the scan to run; both alternates them run by run and compares them "
     "(default: vector)",
     false, ReadEngine},
    {"json", "<filePath>",
     "write the settings, every sample and the statistics as JSON", false,
     ReadJsonPath},
    {"csv", "<filePath>", "write every sample as a line of CSV", false,
     ReadCsvPath},
    {"markdown", "<filePath>",
     "write the statistics, and the comparison, as Markdown tables", false,
     ReadMarkdownPath},
    {"compare", "<baseline.json>",
     "compare this run with a saved --json file: medians, change with a 95 % "
     "interval, Mann-Whitney U test, verdict",
     false, ReadComparePath},
    {"noise", "<percent>",
     "changes within this are no change in --compare (default: 2)", false,
     ReadNoise},
    {"processors", "<list>",
     "run on these processors alone (0-3,8: numbers and ranges), the "
     "search on as many",
     false, ReadProcessors},
    {"fail-if-slower", "<percent>[:phase]",
     "with --compare or --vs: end with status 22 when the phase (search, "
     "screenLoad, patternLoad or total; default search) is found slower by "
     "more than this",
     false, ReadFailIfSlower},
    {"sweep", "<processors|d|a>=<V1,V2,...>",
     "run the benchmark once per value, each a process, in 3 interleaved "
     "rounds, and print one table (for processors the speed-up and the "
     "efficiency)",
     false, ReadSweep},
    {"vs", "[EXECUTABLE] [OPTIONS...]",
     "last: compare these runs (A) with another build's or with other "
     "options (B), in blocks of processes that alternate, pair by pair",
     false, nullptr},
    {"mark", "<filePath>",
     "write the screen with a rectangle around every hit, as PNG, BMP or JPEG "
     "by the file name's extension",
     false, ReadMarkPath},
    {"x11", "[DISPLAY]",
     "in place of --s: capture the screen image from the root window of an "
     "X11 display (default: $DISPLAY), anew at every run",
     false, ReadX11Display},
    {"x11-timeout", "<seconds>",
     "with --x11: how long one answer of the X server may take before the "
     "capture fails (default: 10)",
     false, ReadX11Timeout},
    {"score", "<specified|strict>",
     "strict: every pattern pixel is compared, column 0 and the corner "
     "colour included, each row to its end (default: specified)",
     false, ReadScoreRule},
    {"mask", "<alpha|alpha:T|FILE>",
     "compare only the pattern pixels of alpha 255 (alpha:T: of alpha T or "
     "more), or those that are not black in FILE, an image of the pattern's "
     "size",
     false, ReadMask},
    {"distinct", "",
     "of hits whose rectangles overlap, report only the best-scored (the "
     "first in row order among equals)",
     false, ReadDistinct},
    {"save-capture", "<file.png>",
     "with --x11: write the first capture as PNG, to benchmark the same "
     "pixels from the file",
     false, ReadSaveCapture},
};

// Compares the characters, not the pointers, so `key` may come from anywhere but must not be null.
// An unknown key gives the same empty string as an option without values; IsKnownOption tells the
// two apart.
const char* ValuesOfKey(const char* key) {
  for (const OptionEntry& entry : kOptions) {
    if (std::string_view(entry.key) == key) return entry.values;
  }
  return "";
}

// Every key of the option table, in its order.
std::vector<std::string> KnownKeys() {
  std::vector<std::string> keys;
  for (const OptionEntry& entry : kOptions) keys.push_back(entry.key);
  return keys;
}

// Tells a person on standard error what the command line leaves unsaid:
// keys that nothing reads (a typo such as --A runs with the defaults), an
// argument with one hyphen that was probably meant as an option (it is a
// value), and where to look when no option was given at all.
void WriteDiagnostics(const OptionTable& options,
                      const std::set<std::string>& keys,
                      std::ostream& diagnostics) {
  // Starts at 1 because argument 0 is by convention the program's name.
  for (int n = 1; n < options.argumentCount; ++n) {
    const std::string argument = options.argumentVector[n];
    // Lets through only a single hyphen followed by a letter, such as "-sr". A negative number
    // such as "-1" is an ordinary value, for instance in --z, and gets no message. The cast is
    // needed because isalpha is undefined for negative char values.
    if (argument.size() < 2 || argument[0] != '-' ||
        argument.find("--") != std::string::npos ||
        !std::isalpha(static_cast<unsigned char>(argument[1]))) {
      continue;
    }
    const std::string meant = KeysBegunBy(argument.substr(1), KnownKeys());
    if (meant.empty()) continue;
    diagnostics << "\"" << Printable(argument)
                << "\" is read as a value, not an option: options start with "
                   "two hyphens ("
                << meant << ")" << std::endl;
  }
  // The keys come from a set, so an unknown option given twice is reported once, and the messages
  // follow the sorted order of the keys rather than the command line.
  for (const std::string& key : keys) {
    if (IsKnownOption(key)) continue;
    diagnostics << "ignoring unknown option --" << Printable(key);
    const std::string nearest = NearestKey(key, KnownKeys());
    if (!nearest.empty()) diagnostics << " (did you mean --" << nearest << "?)";
    diagnostics << std::endl;
  }
  // This is only a hint and stops nothing; the missing screen path found later by ReadScreenPath
  // ends the program's start.
  if (options.argumentCount <= 1) {
    diagnostics << "no images given: --s <screen file> --i <pattern file> "
                   "runs the benchmark, --help lists the options"
                << std::endl;
  }
}

}  // namespace

const char* ValuesOf(const char* key) { return ValuesOfKey(key); }

// Matches the whole key with its case: "sr" is known, "SR" is not. Options without a reader, such
// as "help" and "vs", are known as well.
bool IsKnownOption(const std::string& key) {
  return std::any_of(
      std::begin(kOptions), std::end(kOptions),
      [&key](const OptionEntry& entry) { return key == entry.key; });
}

// Makes one line for each option beyond the specified ones, in table order, such as "\t--csv
// <filePath> - write every sample as a line of CSV".
std::vector<std::string> ExtraOptionsUsage() {
  std::vector<std::string> lines;
  for (const OptionEntry& entry : kOptions) {
    if (entry.specified) continue;
    std::string line = std::string("\t--") + entry.key;
    // Without this test an option that takes no value, such as --distinct, would get a second
    // space before its dash.
    if (*entry.values != '\0') line += std::string(" ") + entry.values;
    lines.push_back(line + " - " + entry.meaning);
  }
  return lines;
}

// Settings are present in the outcome only when the benchmark should run. Help and version return
// none, yet with the status of success, so a caller has to test for the settings and not the
// status.
SettingsOutcome ReadSettings(int argumentCount, char** argumentVector,
                             std::ostream& out, std::ostream& diagnostics) {
  // Optional so that the table can be built inside the try block and still be used after it.
  std::optional<OptionTable> options;
  try {
    options.emplace(argumentCount, argumentVector);
  } catch (const std::invalid_argument& error) {
    out << error.what() << std::endl;
    diagnostics << "the program was started without a complete argument "
                   "list: "
                << error.what() << std::endl;
    return {std::nullopt, kStatusNullArgument};
  }
  // Parsing fills the table in place, so the keys can be collected only after it has succeeded. A
  // failure here has its own status, apart from that of an incomplete argument list.
  try {
    ParseOptions(*options);
  } catch (const std::exception& error) {
    out << error.what() << std::endl;
    diagnostics << "cannot read the command line: " << error.what()
                << std::endl;
    return {std::nullopt, kStatusOptionTableFailed};
  }
  const std::set<std::string> keys = OptionKeys(*options);
  // Done before help and version are answered, so a mistyped option next to --help is still
  // reported.
  WriteDiagnostics(*options, keys, diagnostics);

  // --h wins over --version, but --version wins over --help: "--version --help" prints only the
  // version.
  if (!keys.contains("h") && keys.contains("version")) {
    WriteVersion(out);
    return {std::nullopt, kStatusSuccess};
  }
  WriteBanner(out);
  if (keys.contains("h") || keys.contains("help")) {
    WriteUsage(out);
    // The extra lines appear for --help alone; with --h also given, the output stays the specified
    // usage text.
    if (!keys.contains("h")) {
      for (const std::string& line : ExtraOptionsUsage())
        out << line << std::endl;
    }
    return {std::nullopt, kStatusSuccess};
  }

  BenchmarkSettings settings;
  OptionReader reader{*options, keys, out, diagnostics};
  try {
    // Readers echo as they go, so when a later option is refused, the echoes of the earlier ones
    // are already on `out`.
    for (const OptionEntry& entry : kOptions) {
      if (entry.read != nullptr) entry.read(reader, settings);
    }
    // Checked after the loop, when no reader can change the settings any more, and inside the try
    // block so that a SettingsStop thrown here ends like one from a reader.
    CheckRunCount(settings);
  } catch (const SettingsStop& stop) {
    out << stop.line << std::endl;
    diagnostics << Printable(stop.explanation) << std::endl;
    return {std::nullopt, stop.status};
  }

  out << "\n\n" << std::endl;
  out << "Benchmark start...." << std::endl;
  // A local variable named inside a braced return is not moved by itself; std::move spares a copy
  // of the paths and lists.
  return {std::move(settings), 0};
}

}  // namespace tarvex
