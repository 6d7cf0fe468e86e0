#include "driver/benchmark_settings.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <string_view>

#include "driver/build_info.h"
#include "driver/exit_status.h"
#include "driver/option_table.h"
#include "driver/usage_text.h"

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

// Ends the phase with `status` after writing `line`.
struct SettingsStop {
  int status;
  std::string line;
};

// The command line as the option readers see it.
struct OptionReader {
  OptionTable& options;
  const std::set<std::string>& keys;
  std::ostream& out;

  bool Has(const char* key) const { return keys.contains(key); }

  // The first value of an option that needs one: status 8 without it.
  std::string First(const char* key) {
    std::vector<std::string> values = OptionValues(options, key);
    if (values.empty()) {
      throw SettingsStop{kStatusBadOptionValue,
                         std::string("Missing value of --") + key};
    }
    return values.front();
  }

  // The first value of a path option; a key without a value counts as
  // absent.
  std::optional<std::string> Path(const char* key) {
    if (!Has(key)) return std::nullopt;
    std::vector<std::string> values = OptionValues(options, key);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

// Returns convert(value), a rejected value ending the phase with status 8.
template <typename Convert>
auto Converted(const char* key, const std::string& value, Convert convert) {
  try {
    return convert(value);
  } catch (const std::invalid_argument& error) {
    throw SettingsStop{
        kStatusBadOptionValue,
        std::string("Invalid value of --") + key + ": " + error.what()};
  } catch (const std::out_of_range& error) {
    throw SettingsStop{
        kStatusBadOptionValue,
        std::string("Invalid value of --") + key + ": " + error.what()};
  }
}

void ReadScreenPath(OptionReader& reader, BenchmarkSettings& settings) {
  std::optional<std::string> path = reader.Path("s");
  if (!path) {
    throw SettingsStop{kStatusNoScreenPath,
                       "Screen image file path is not defined"};
  }
  settings.screenFilePath = std::move(*path);
}

void ReadPatternPath(OptionReader& reader, BenchmarkSettings& settings) {
  std::optional<std::string> path = reader.Path("i");
  if (!path) {
    throw SettingsStop{kStatusNoPatternPath,
                       "Pattern image file path is not defined"};
  }
  settings.patternFilePath = std::move(*path);
}

void ReadZone(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("z")) return;
  const std::vector<std::string> values = OptionValues(reader.options, "z");
  int* const edges[] = {&settings.x1, &settings.y1, &settings.x2, &settings.y2};
  const std::size_t count = std::min<std::size_t>(values.size(), 4);
  for (std::size_t n = 0; n < count; ++n) {
    *edges[n] = Converted("z", values[n], ValueToInt);
  }
}

void ReadAccuracy(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("a")) {
    settings.accuracy = 80;
    reader.out << "Accuracy: set to default" << std::endl;
    return;
  }
  double accuracy = Converted("a", reader.First("a"), ValueToDouble);
  // Not-a-number passes both tests unchanged.
  if (accuracy < 0) accuracy = 0;
  if (accuracy > 100) accuracy = 100;
  settings.accuracy = accuracy;
  reader.out << "Accuracy: set to " << settings.accuracy << std::endl;
}

void ReadDeviation(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("d")) {
    settings.colorDeviation = 0;
    reader.out << "Color deviation (absolute): set to default" << std::endl;
    return;
  }
  const int deviation = Converted("d", reader.First("d"), ValueToInt);
  settings.colorDeviation = std::clamp(deviation, 0, 100);
  reader.out << "Color deviation (absolute): set to " << settings.colorDeviation
             << std::endl;
}

void ReadHitLimit(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("c")) {
    settings.maxFoundCount = -1;
    reader.out << "Max found images count: set to default" << std::endl;
    return;
  }
  settings.maxFoundCount = Converted("c", reader.First("c"), ValueToInt);
  reader.out << "Max found images count: set to " << settings.maxFoundCount
             << std::endl;
}

void ReadShowResults(OptionReader& reader, BenchmarkSettings& settings) {
  settings.showResults = reader.Has("sr");
}

// Reads a run count of at least `least` into `runs`; any of the measuring
// options asks for the statistics.
void ReadRunCount(OptionReader& reader, const char* key, int least,
                  const char* bound, BenchmarkSettings& settings, int& runs) {
  if (!reader.Has(key)) return;
  settings.statistics = true;
  runs = Converted(key, reader.First(key), ValueToInt);
  if (runs < least) {
    throw SettingsStop{kStatusBadOptionValue,
                       std::string("Invalid value of --") + key + ": " + bound};
  }
}

void ReadTimedRuns(OptionReader& reader, BenchmarkSettings& settings) {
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
    settings.bothEngines = true;
  } else {
    throw SettingsStop{kStatusBadOptionValue,
                       "Invalid value of --e: vector, reference or both"};
  }
}

void ReadJsonPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (reader.Has("json")) settings.jsonPath = reader.First("json");
}

void ReadMarkPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (reader.Has("mark")) settings.markPath = reader.First("mark");
}

// Every option the program knows, in the order they are read: the paths
// first (statuses 3 and 4), then the echoed search settings, then the
// measuring options, which write no echo.
struct OptionEntry {
  const char* key;
  const char* values;   // as the usage shows them
  const char* meaning;  // one line
  bool specified;       // listed in the usage text of --h
  void (*read)(OptionReader&, BenchmarkSettings&);  // --h: answered first
};

constexpr OptionEntry kOptions[] = {
    {"h", "", "show the usage text", true, nullptr},
    {"s", "<filePath>", "load screen image from file", true, ReadScreenPath},
    {"i", "<filePath>", "load pattern image from file", true, ReadPatternPath},
    {"z", "<x1> <y1> <x2> <y2>", "set search zone", true, ReadZone},
    {"a", "<0.0-100.0>", "set search accuracy", true, ReadAccuracy},
    {"d", "<0-100>", "set color deviation", true, ReadDeviation},
    {"c", "<N>", "set max possible found images", true, ReadHitLimit},
    {"sr", "", "show results", true, ReadShowResults},
    {"n", "<N>",
     "time N runs, each loading both images again, and print their "
     "statistics (default: 1)",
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
    {"mark", "<filePath>",
     "write the screen as PNG with a rectangle around every hit", false,
     ReadMarkPath},
};

// Tells a person on standard error what the command line leaves unsaid:
// keys that nothing reads (a typo such as --A runs with the defaults), and
// where to look when no option was given at all.
void WriteDiagnostics(const std::set<std::string>& keys, int argumentCount,
                      std::ostream& diagnostics) {
  for (const std::string& key : keys) {
    if (!IsKnownOption(key)) {
      diagnostics << "ignoring unknown option --" << key << std::endl;
    }
  }
  if (argumentCount <= 1) {
    diagnostics << "no images given: --s <screen file> --i <pattern file> "
                   "runs the benchmark, --h lists the options"
                << std::endl;
  }
}

}  // namespace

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
    return {std::nullopt, kStatusNullArgument};
  }
  try {
    ParseOptions(*options);
  } catch (const std::exception& error) {
    out << error.what() << std::endl;
    return {std::nullopt, kStatusOptionTableFailed};
  }
  const std::set<std::string> keys = OptionKeys(*options);
  WriteDiagnostics(keys, argumentCount, diagnostics);

  WriteBanner(out);
  if (keys.contains("h")) {
    WriteUsage(out);
    return {std::nullopt, kStatusSuccess};
  }

  BenchmarkSettings settings;
  OptionReader reader{*options, keys, out};
  try {
    for (const OptionEntry& entry : kOptions) {
      if (entry.read != nullptr) entry.read(reader, settings);
    }
  } catch (const SettingsStop& stop) {
    out << stop.line << std::endl;
    return {std::nullopt, stop.status};
  }

  out << "\n\n" << std::endl;
  out << "Benchmark start...." << std::endl;
  return {std::move(settings), 0};
}

}  // namespace tarvex
