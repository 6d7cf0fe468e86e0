#include "driver/benchmark_settings.h"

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
#include "driver/machine_description.h"
#include "driver/option_suggestions.h"
#include "driver/option_table.h"
#include "driver/printable_text.h"
#include "driver/usage_text.h"
#include "driver/version_text.h"
#include "imaging/image_writers.h"
#include "imaging/library_versions.h"

namespace tarvex {
namespace {

void WriteBanner(std::ostream& out) {
  out << "Tarvex benchmark v. 0.0.0a"
      << " " << kBuildTypeWord << " " << kArchitectureWord << std::endl;
  out << "-----------------------------" << std::endl;
}

void WriteUsage(std::ostream& out) {
  for (const std::string_view line : kUsageText) out << line << std::endl;
}

// Ends the phase with `status` after writing `line` on the report and
// `explanation`, in plain words, on standard error.
struct SettingsStop {
  int status;
  std::string line;
  std::string explanation;
};

// The values an option takes, as its usage shows them.
const char* ValuesOf(const char* key);

// The command line as the option readers see it.
struct OptionReader {
  // The members are references to locals of ReadSettings and to the streams it was given, so a
  // reader must not outlive that call.
  OptionTable& options;
  const std::set<std::string>& keys;
  std::ostream& out;
  std::ostream& diagnostics;

  // Tells only that the key was given. A key with no value after it counts as present too, which
  // is why First and Path look at the values separately.
  bool Has(const char* key) const { return keys.contains(key); }

  // The first value of an option that needs one: status 8 without it.
  std::string First(const char* key) {
    std::vector<std::string> values = OptionValues(options, key);
    if (values.empty()) {
      throw SettingsStop{kStatusBadOptionValue,
                         std::string("Missing value of --") + key,
                         std::string("--") + key + " needs a value: --" + key +
                             " " + ValuesOf(key)};
    }
    // Further values are dropped without a word: --a 80 90 reads as 80.
    return values.front();
  }

  // The first value of a path option; a key without a value counts as
  // absent.
  std::optional<std::string> Path(const char* key) {
    if (!Has(key)) return std::nullopt;
    std::vector<std::string> values = OptionValues(options, key);
    // An empty result instead of status 8 lets ReadScreenPath and ReadPatternPath end with their
    // own statuses.
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

// Returns convert(value), a rejected value ending the phase with status 8.
// The number is the value's longest prefix that is one; what follows it is
// ignored, and standard error says so (--z 1e3 searches from column 1).
template <typename Convert>
auto Converted(OptionReader& reader, const char* key, const std::string& value,
               Convert convert) {
  const auto stop = [&](const std::exception& error, const char* why) {
    return SettingsStop{
        kStatusBadOptionValue,
        std::string("Invalid value of --") + key + ": " + error.what(),
        std::string("--") + key + " takes a number (" + ValuesOf(key) +
            "): \"" + value + "\" " + why};
  };
  try {
    std::size_t used = 0;
    const auto number = convert(value, &used);
    if (used < value.size()) {
      reader.diagnostics << "--" << key << " " << Printable(value)
                         << ": read as " << number << ", ignoring \""
                         << Printable(value.substr(used))
                         << "\" after the number" << std::endl;
    }
    return number;
  } catch (const std::invalid_argument& error) {
    throw stop(error, "does not start with one");
  } catch (const std::out_of_range& error) {
    throw stop(error, "is out of range");
  }
}

// Tells on standard error what a clamped value became.
template <typename Number>
void NoteClamp(OptionReader& reader, const char* key, const std::string& value,
               Number read, Number used) {
  if (read == used) return;
  reader.diagnostics << "--" << key << " " << Printable(value) << " is "
                     << (read < used ? "below " : "above ") << used
                     << ": using " << used << std::endl;
}

void ReadScreenPath(OptionReader& reader, BenchmarkSettings& settings) {
  // Path treats an --s without a file name as absent, so only an --s that names a file clashes
  // with --x11 below.
  std::optional<std::string> path = reader.Path("s");
  if (reader.Has("x11")) {
    // The capture takes the screen file's place; ReadX11Display reads it.
    if (path) {
      throw SettingsStop{kStatusBadOptionValue,
                         "Invalid value of --x11: --s names a screen file too",
                         "--x11 captures the screen image in place of --s: "
                         "give one of them"};
    }
    return;
  }
  if (!path) {
    throw SettingsStop{kStatusNoScreenPath,
                       "Screen image file path is not defined",
                       "no screen image given: add --s <file>"};
  }
  settings.screenFilePath = std::move(*path);
}

void ReadPatternPath(OptionReader& reader, BenchmarkSettings& settings) {
  std::optional<std::string> path = reader.Path("i");
  // Needed with --x11 as well, because a capture replaces the screen image only.
  if (!path) {
    throw SettingsStop{kStatusNoPatternPath,
                       "Pattern image file path is not defined",
                       "no pattern image given: add --i <file>"};
  }
  settings.patternFilePath = std::move(*path);
}

void ReadZone(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("z")) return;
  const std::vector<std::string> values = OptionValues(reader.options, "z");
  int* const edges[] = {&settings.x1, &settings.y1, &settings.x2, &settings.y2};
  const std::size_t count = std::min<std::size_t>(values.size(), 4);
  for (std::size_t n = 0; n < count; ++n) {
    *edges[n] = Converted(reader, "z", values[n], ValueToInt);
  }
}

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
  if (!std::isnan(read)) NoteClamp(reader, "a", value, read, accuracy);
  reader.out << "Accuracy: set to " << settings.accuracy << std::endl;
}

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

void ReadShowResults(OptionReader& reader, BenchmarkSettings& settings) {
  // Presence alone decides; a value written after --sr is not looked at.
  settings.showResults = reader.Has("sr");
}

// Reads a run count of at least `least` into `runs`; any of the measuring
// options asks for the statistics.
void ReadRunCount(OptionReader& reader, const char* key, int least,
                  const char* bound, BenchmarkSettings& settings, int& runs) {
  if (!reader.Has(key)) return;
  settings.statistics = true;
  runs = Converted(reader, key, reader.First(key), ValueToInt);
  if (runs < least) {
    throw SettingsStop{kStatusBadOptionValue,
                       std::string("Invalid value of --") + key + ": " + bound,
                       std::string("--") + key + " takes " + bound + ", not " +
                           std::to_string(runs)};
  }
}

void ReadTimedRuns(OptionReader& reader, BenchmarkSettings& settings) {
  // Matched exactly, so "Auto" falls through to ReadRunCount and is converted as a number. A bare
  // --n already stops here, since First throws.
  if (reader.Has("n") && reader.First("n") == "auto") {
    settings.statistics = true;
    settings.autoRuns = true;
    // CheckRunCount multiplies this number, so an auto run is held to the overall bound as if it
    // used its full allowance.
    settings.timedRuns = kAutoMostRuns;  // the most it may take
    return;
  }
  ReadRunCount(reader, "n", 1, "at least 1 run", settings, settings.timedRuns);
}

void ReadWarmupRuns(OptionReader& reader, BenchmarkSettings& settings) {
  ReadRunCount(reader, "w", 0, "0 runs or more", settings, settings.warmupRuns);
}

void ReadEngine(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("e")) return;
  settings.statistics = true;
  const std::string engine = reader.First("e");
  if (engine == "vector") {
    settings.engine = ScanEngine::kVector;
  } else if (engine == "reference") {
    settings.engine = ScanEngine::kReference;
  } else if (engine == "both") {
    // Leaves `engine` at its initial value, so code that reads the settings has to look at
    // `bothEngines` as well.
    settings.bothEngines = true;
  } else {
    throw SettingsStop{
        kStatusBadOptionValue,
        "Invalid value of --e: vector, reference or both",
        "--e takes vector, reference or both, not \"" + engine + "\""};
  }
}

void ReadJsonPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("json")) return;
  settings.jsonPath = reader.First("json");
  // Standard output carries the report; a file named "-" would be a
  // surprise.
  if (*settings.jsonPath == "-") {
    throw SettingsStop{kStatusBadOptionValue,
                       "Invalid value of --json: - (standard output carries "
                       "the report)",
                       "--json takes a file name; standard output carries the "
                       "report, so \"-\" is refused (use --json /dev/stdout "
                       "to mix them)"};
  }
}

void ReadCsvPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (reader.Has("csv")) settings.csvPath = reader.First("csv");
}

void ReadMarkdownPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (reader.Has("markdown")) settings.markdownPath = reader.First("markdown");
}

void ReadComparePath(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("compare")) return;
  settings.comparePath = reader.First("compare");
  // Comparing switches the statistics on, as --n, --w and --e do; the three options that write
  // files, --json, --csv and --markdown, leave the flag alone.
  settings.statistics = true;
}

void ReadNoise(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("noise")) return;
  const std::string value = reader.First("noise");
  settings.noisePercent = Converted(reader, "noise", value, ValueToDouble);
  if (!(settings.noisePercent >= 0 && settings.noisePercent <= 100)) {
    throw SettingsStop{
        kStatusBadOptionValue, "Invalid value of --noise: 0 to 100 percent",
        "--noise takes a percentage from 0 to 100, not \"" + value + "\""};
  }
}

void ReadMarkPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("mark")) return;
  settings.markPath = reader.First("mark");
  // Checked while the options are read, so a wrong extension ends the program before an image is
  // loaded or a run is timed.
  if (!ImageFileTypeOf(*settings.markPath)) {
    throw SettingsStop{
        kStatusUnknownImageType,
        "Invalid value of --mark: the file name must end in .png, .bmp, "
        ".jpg or .jpeg",
        "--mark writes the format its file name names: \"" +
            *settings.markPath + "\" ends in none of .png, .bmp, .jpg, .jpeg"};
  }
}

void ReadX11Display(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("x11")) return;
  // The display name may be left out, so the values are fetched directly; First would end a bare
  // --x11 with status 8.
  const std::vector<std::string> values = OptionValues(reader.options, "x11");
  settings.x11Display = values.empty() ? "" : values.front();
}

void ReadX11Timeout(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("x11-timeout")) return;
  const std::string value = reader.First("x11-timeout");
  settings.x11TimeoutSeconds =
      Converted(reader, "x11-timeout", value, ValueToDouble);
  if (!(settings.x11TimeoutSeconds >= 0.1 &&
        settings.x11TimeoutSeconds <= 3600)) {
    throw SettingsStop{
        kStatusBadOptionValue,
        "Invalid value of --x11-timeout: 0.1 to 3600 seconds",
        "--x11-timeout takes seconds from 0.1 to 3600, not \"" + value + "\""};
  }
}

void ReadSaveCapture(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("save-capture")) return;
  settings.saveCapturePath = reader.First("save-capture");
  // The key set is complete before the first reader runs, so --x11 is found wherever it stands on
  // the command line.
  if (!reader.Has("x11")) {
    throw SettingsStop{kStatusBadOptionValue,
                       "Invalid value of --save-capture: there is no capture "
                       "without --x11",
                       "--save-capture writes the first capture of --x11; add "
                       "--x11 [DISPLAY]"};
  }
  // A name of no recognised type is refused here as well, because an empty result also differs
  // from kPng.
  if (ImageFileTypeOf(*settings.saveCapturePath) != ImageFileType::kPng) {
    throw SettingsStop{
        kStatusUnknownImageType,
        "Invalid value of --save-capture: the file name must end in .png",
        "--save-capture writes PNG, losslessly: \"" +
            *settings.saveCapturePath + "\" does not end in .png"};
  }
}

// The runs of a benchmark in all, warm-ups and both engines included, are
// bounded, so that their samples fit in memory (about 200 bytes each).
void CheckRunCount(const BenchmarkSettings& settings) {
  // Both engines double the warm-ups too: --n 100 --w 5 --e both makes (100 + 5) * 2 = 210 runs.
  const std::int64_t engines = settings.bothEngines ? 2 : 1;
  // Widening timedRuns first makes the whole sum 64-bit. Two int counts can add up to more than an
  // int holds: 2000000000 timed and as many warm-up runs on both engines give 8000000000.
  const std::int64_t runs =
      (std::int64_t{settings.timedRuns} + settings.warmupRuns) * engines;
  if (runs <= kMaxRuns) return;
  const std::string most = std::to_string(kMaxRuns);
  throw SettingsStop{
      kStatusBadOptionValue,
      "Invalid value of --n: at most " + most + " runs in all",
      "--n and --w ask for " + std::to_string(runs) +
          " runs in all (warm-ups and both engines counted); at most " + most +
          " are allowed"};
}

// Every option the program knows, in the order they are read: the paths
// first (statuses 3 and 4), then the echoed search settings, then the
// measuring options, which write no echo.
struct OptionEntry {
  // Without the two hyphens, and in lower case: NearestKey lowers what was typed before comparing
  // it with this.
  const char* key;
  // Empty for an option without values. ValuesOf also puts this text into the messages about
  // missing and invalid values.
  const char* values;   // as the usage shows them
  const char* meaning;  // one line
  // Where this is false, ExtraOptionsUsage lists the row for --help.
  bool specified;       // listed in the usage text of --h
  void (*read)(OptionReader&, BenchmarkSettings&);  // --h: answered first
};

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
    {"save-capture", "<file.png>",
     "with --x11: write the first capture as PNG, to benchmark the same "
     "pixels from the file",
     false, ReadSaveCapture},
};

// Declared ahead of the readers because they need it, while the table it searches needs the
// readers.
const char* ValuesOf(const char* key) {
  for (const OptionEntry& entry : kOptions) {
    // The string_view makes this a comparison of text; two plain character pointers would be
    // compared by address.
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
  for (int n = 1; n < options.argumentCount; ++n) {
    const std::string argument = options.argumentVector[n];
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
  for (const std::string& key : keys) {
    if (IsKnownOption(key)) continue;
    diagnostics << "ignoring unknown option --" << Printable(key);
    const std::string nearest = NearestKey(key, KnownKeys());
    if (!nearest.empty()) diagnostics << " (did you mean --" << nearest << "?)";
    diagnostics << std::endl;
  }
  if (options.argumentCount <= 1) {
    diagnostics << "no images given: --s <screen file> --i <pattern file> "
                   "runs the benchmark, --help lists the options"
                << std::endl;
  }
}

}  // namespace

// Compares whole keys with regard to case, so --A is unknown here although NearestKey then points
// to a.
bool IsKnownOption(const std::string& key) {
  return std::any_of(
      std::begin(kOptions), std::end(kOptions),
      [&key](const OptionEntry& entry) { return key == entry.key; });
}

std::vector<std::string> ExtraOptionsUsage() {
  std::vector<std::string> lines;
  for (const OptionEntry& entry : kOptions) {
    if (entry.specified) continue;
    std::string line = std::string("\t--") + entry.key;
    // Skipped for options without values, so that the line for --version gets no stray space
    // before its dash.
    if (*entry.values != '\0') line += std::string(" ") + entry.values;
    lines.push_back(line + " - " + entry.meaning);
  }
  return lines;
}

SettingsOutcome ReadSettings(int argumentCount, char** argumentVector,
                             std::ostream& out, std::ostream& diagnostics) {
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
  try {
    ParseOptions(*options);
  } catch (const std::exception& error) {
    out << error.what() << std::endl;
    diagnostics << "cannot read the command line: " << error.what()
                << std::endl;
    return {std::nullopt, kStatusOptionTableFailed};
  }
  const std::set<std::string> keys = OptionKeys(*options);
  WriteDiagnostics(*options, keys, diagnostics);

  if (!keys.contains("h") && keys.contains("version")) {
    WriteVersion(out);
    return {std::nullopt, kStatusSuccess};
  }
  WriteBanner(out);
  if (keys.contains("h") || keys.contains("help")) {
    WriteUsage(out);
    if (!keys.contains("h")) {
      for (const std::string& line : ExtraOptionsUsage())
        out << line << std::endl;
    }
    return {std::nullopt, kStatusSuccess};
  }

  BenchmarkSettings settings;
  OptionReader reader{*options, keys, out, diagnostics};
  try {
    for (const OptionEntry& entry : kOptions) {
      if (entry.read != nullptr) entry.read(reader, settings);
    }
    CheckRunCount(settings);
  } catch (const SettingsStop& stop) {
    out << stop.line << std::endl;
    diagnostics << Printable(stop.explanation) << std::endl;
    return {std::nullopt, stop.status};
  }

  out << "\n\n" << std::endl;
  out << "Benchmark start...." << std::endl;
  return {std::move(settings), 0};
}

}  // namespace tarvex
