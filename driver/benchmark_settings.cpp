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

// A value of an option that cannot be used; ends the phase with status 8.
struct BadOptionValue {
  std::string line;
};

// The first value of a numeric option, which must exist.
std::string FirstValue(OptionTable& options, const std::string& key) {
  std::vector<std::string> values = OptionValues(options, key);
  if (values.empty()) throw BadOptionValue{"Missing value of --" + key};
  return values.front();
}

template <typename Convert>
auto Converted(const std::string& key, const std::string& value,
               Convert convert) {
  try {
    return convert(value);
  } catch (const std::invalid_argument& error) {
    throw BadOptionValue{"Invalid value of --" + key + ": " + error.what()};
  } catch (const std::out_of_range& error) {
    throw BadOptionValue{"Invalid value of --" + key + ": " + error.what()};
  }
}

// Reads --n, --w, --e, --json and --mark, which write no echo lines.
void ReadMeasurementOptions(OptionTable& options,
                            const std::set<std::string>& keys,
                            BenchmarkSettings& settings) {
  if (keys.contains("n")) {
    settings.timedRuns = Converted("n", FirstValue(options, "n"), ValueToInt);
    if (settings.timedRuns < 1) {
      throw BadOptionValue{"Invalid value of --n: at least 1 run"};
    }
  }
  if (keys.contains("w")) {
    settings.warmupRuns = Converted("w", FirstValue(options, "w"), ValueToInt);
    if (settings.warmupRuns < 0) {
      throw BadOptionValue{"Invalid value of --w: 0 runs or more"};
    }
  }
  if (keys.contains("e")) {
    const std::string engine = FirstValue(options, "e");
    if (engine == "vector") {
      settings.engine = ScanEngine::kVector;
    } else if (engine == "reference") {
      settings.engine = ScanEngine::kReference;
    } else if (engine == "both") {
      settings.bothEngines = true;
    } else {
      throw BadOptionValue{"Invalid value of --e: vector, reference or both"};
    }
  }
  settings.statistics =
      keys.contains("n") || keys.contains("w") || keys.contains("e");
  if (keys.contains("json")) settings.jsonPath = FirstValue(options, "json");
  if (keys.contains("mark")) settings.markPath = FirstValue(options, "mark");
}

// Reads the options after the two paths into `settings`, echoing as it goes.
void ReadSearchOptions(OptionTable& options, const std::set<std::string>& keys,
                       BenchmarkSettings& settings, std::ostream& out) {
  if (keys.contains("z")) {
    const std::vector<std::string> values = OptionValues(options, "z");
    int* const edges[] = {&settings.x1, &settings.y1, &settings.x2,
                          &settings.y2};
    const std::size_t count = std::min<std::size_t>(values.size(), 4);
    for (std::size_t n = 0; n < count; ++n) {
      *edges[n] = Converted("z", values[n], ValueToInt);
    }
  }

  if (!keys.contains("a")) {
    settings.accuracy = 80;
    out << "Accuracy: set to default" << std::endl;
  } else {
    double accuracy = Converted("a", FirstValue(options, "a"), ValueToDouble);
    // Not-a-number passes both tests unchanged.
    if (accuracy < 0) accuracy = 0;
    if (accuracy > 100) accuracy = 100;
    settings.accuracy = accuracy;
    out << "Accuracy: set to " << settings.accuracy << std::endl;
  }

  if (!keys.contains("d")) {
    settings.colorDeviation = 0;
    out << "Color deviation (absolute): set to default" << std::endl;
  } else {
    const int deviation = Converted("d", FirstValue(options, "d"), ValueToInt);
    settings.colorDeviation = std::clamp(deviation, 0, 100);
    out << "Color deviation (absolute): set to " << settings.colorDeviation
        << std::endl;
  }

  if (!keys.contains("c")) {
    settings.maxFoundCount = -1;
    out << "Max found images count: set to default" << std::endl;
  } else {
    settings.maxFoundCount =
        Converted("c", FirstValue(options, "c"), ValueToInt);
    out << "Max found images count: set to " << settings.maxFoundCount
        << std::endl;
  }

  settings.showResults = keys.contains("sr");
  ReadMeasurementOptions(options, keys, settings);
}

// The first value of a path option; a key without value counts as absent.
std::optional<std::string> PathOption(OptionTable& options,
                                      const std::set<std::string>& keys,
                                      const std::string& key) {
  if (!keys.contains(key)) return std::nullopt;
  std::vector<std::string> values = OptionValues(options, key);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// Tells a person on standard error what the command line leaves unsaid:
// keys that nothing reads (a typo such as --A runs with the defaults), and
// where to look when no option was given at all.
void WriteDiagnostics(const std::set<std::string>& keys, int argumentCount,
                      std::ostream& diagnostics) {
  static const std::set<std::string> kKnownKeys = {
      "s", "i", "z", "a", "d", "c", "sr", "h", "n", "w", "e", "json", "mark"};
  for (const std::string& key : keys) {
    if (!kKnownKeys.contains(key)) {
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
  std::optional<std::string> screenPath = PathOption(*options, keys, "s");
  if (!screenPath) {
    out << "Screen image file path is not defined" << std::endl;
    return {std::nullopt, kStatusNoScreenPath};
  }
  settings.screenFilePath = std::move(*screenPath);
  std::optional<std::string> patternPath = PathOption(*options, keys, "i");
  if (!patternPath) {
    out << "Pattern image file path is not defined" << std::endl;
    return {std::nullopt, kStatusNoPatternPath};
  }
  settings.patternFilePath = std::move(*patternPath);

  try {
    ReadSearchOptions(*options, keys, settings, out);
  } catch (const BadOptionValue& bad) {
    out << bad.line << std::endl;
    return {std::nullopt, kStatusBadOptionValue};
  }

  out << "\n\n" << std::endl;
  out << "Benchmark start...." << std::endl;
  return {std::move(settings), 0};
}

}  // namespace tarvex
