/*
 * Moves the measuring, output and live-screen options from the command line into
 * BenchmarkSettings. A reader leaves the settings as they are when its option is absent; otherwise
 * it converts the value, stores it and refuses a bad one by throwing SettingsStop. Some store
 * before they check, so the settings are not to be used after a stop. CheckRunCount looks at
 * several options together and therefore has to run after the readers whose values it combines.
 */
#include "driver/measurement_options.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/processor_list.h"
#include "driver/run_sample.h"
#include "imaging/image_writers.h"

namespace tarvex {
namespace {

// Reads a run count of at least `least` into `runs`; any of the measuring
// options asks for the statistics.
void ReadRunCount(OptionReader& reader, const char* key, int least,
                  const char* bound, BenchmarkSettings& settings, int& runs) {
  // Without the option, the default in `runs` stays and the statistics are not switched on.
  if (!reader.Has(key)) return;
  settings.statistics = true;
  // Converted takes the longest numeric prefix, so "20x" is read as 20 with a note on standard
  // error; the lower bound is then checked on that number.
  runs = Converted(reader, key, reader.First(key), ValueToInt);
  if (runs < least) {
    throw SettingsStop{kStatusBadOptionValue,
                       std::string("Invalid value of --") + key + ": " + bound,
                       std::string("--") + key + " takes " + bound + ", not " +
                           std::to_string(runs)};
  }
}

}  // namespace

void ReadTimedRuns(OptionReader& reader, BenchmarkSettings& settings) {
  // "auto" has to be caught before ReadRunCount, whose conversion would refuse it as not a number.
  if (reader.Has("n") && reader.First("n") == "auto") {
    settings.statistics = true;
    settings.autoRuns = true;
    // With the upper limit stored as the count, CheckRunCount bounds the longest session that
    // "auto" can lead to.
    settings.timedRuns = kAutoMostRuns;  // the most it may take
    return;
  }
  ReadRunCount(reader, "n", 1, "at least 1 run", settings, settings.timedRuns);
}

void ReadWarmupRuns(OptionReader& reader, BenchmarkSettings& settings) {
  // 0 is allowed here, unlike for --n: a session can do without warm-ups but not without a timed
  // run.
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
    // settings.engine keeps its earlier value here; bothEngines is what tells that two engines
    // run, and CheckRunCount doubles the runs for it.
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
  // Asking for a result file does not switch on the statistics, here or for --json and --markdown;
  // --compare does.
  if (reader.Has("csv")) settings.csvPath = reader.First("csv");
}

void ReadMarkdownPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (reader.Has("markdown")) settings.markdownPath = reader.First("markdown");
}

void ReadComparePath(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("compare")) return;
  settings.comparePath = reader.First("compare");
  settings.statistics = true;
}

void ReadNoise(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("noise")) return;
  const std::string value = reader.First("noise");
  settings.noisePercent = Converted(reader, "noise", value, ValueToDouble);
  // Written as a negated range so that NaN is refused as well: both of its comparisons are false.
  // "value < 0 || value > 100" would let it through.
  if (!(settings.noisePercent >= 0 && settings.noisePercent <= 100)) {
    throw SettingsStop{
        kStatusBadOptionValue, "Invalid value of --noise: 0 to 100 percent",
        "--noise takes a percentage from 0 to 100, not \"" + value + "\""};
  }
}

// Parses the list and checks every processor against those this process may use before storing any
// of it, so one unavailable number refuses the whole list.
void ReadProcessors(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("processors")) return;
  const std::string value = reader.First("processors");
  std::vector<int> processors;
  try {
    processors = ParseProcessorList(value);
  } catch (const std::invalid_argument& error) {
    throw SettingsStop{kStatusBadOptionValue,
                       "Invalid value of --processors: a list such as 0-3,8",
                       "--processors takes processor numbers and ranges "
                       "joined by commas (0-3,8): " +
                           std::string(error.what())};
  }
  const std::vector<int> available = AvailableProcessors();
  for (const int n : processors) {
    // The binary search needs `available` in ascending order.
    if (!std::binary_search(available.begin(), available.end(), n)) {
      throw SettingsStop{kStatusBadOptionValue,
                         "Invalid value of --processors: processor " +
                             std::to_string(n) + " is not available",
                         "--processors " + value + ": processor " +
                             std::to_string(n) +
                             " is not available to this process (available: " +
                             ProcessorListText(available) + ")"};
    }
  }
  settings.processors = std::move(processors);
}

// Splits "<percent>[:phase]" at the first colon. "5:total" gives 5 and total; "5" has no colon, so
// substr takes the whole text and the phase is search. "5:" gives an empty phase, which matches no
// key and is refused.
void ReadFailIfSlower(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("fail-if-slower")) return;
  const std::string value = reader.First("fail-if-slower");
  const std::size_t colon = value.find(':');
  const std::string percent = value.substr(0, colon);
  const std::string phase =
      colon == std::string::npos ? "search" : value.substr(colon + 1);
  // Phases marked cpu are left out, so a limit can be set only on the others.
  const bool knownPhase = std::any_of(
      kPhases.begin(), kPhases.end(),
      [&phase](const Phase& p) { return !p.cpu && phase == p.key; });
  // ValueToDouble is called directly, not through Converted, because trailing text must be an
  // error here: for "5x", used is 1 and the size 2, and the value is refused. A failed conversion
  // leaves used at 0, which the same check catches.
  std::size_t used = 0;
  double read = -1;
  try {
    read = ValueToDouble(percent, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != percent.size() || !(read >= 0 && read <= 1000) ||
      !knownPhase) {
    throw SettingsStop{
        kStatusBadOptionValue,
        "Invalid value of --fail-if-slower: <percent>[:phase]",
        "--fail-if-slower takes a percentage from 0 to 1000 and, after a "
        "colon, one of the phases search, screenLoad, patternLoad, total "
        "(default search), not \"" +
            value + "\""};
  }
  settings.failSlowerPercent = read;
  settings.failSlowerPhase = phase;
}

void ReadMarkPath(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("mark")) return;
  settings.markPath = reader.First("mark");
  // Checked while the options are read, so a wrong extension ends the program's work before the
  // runs and not after them, when the marked screen is written.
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
  // The display name is optional, so the values are fetched directly: First would refuse --x11
  // without one. An empty name is stored then.
  const std::vector<std::string> values = OptionValues(reader.options, "x11");
  settings.x11Display = values.empty() ? "" : values.front();
}

void ReadX11Timeout(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("x11-timeout")) return;
  const std::string value = reader.First("x11-timeout");
  settings.x11TimeoutSeconds =
      Converted(reader, "x11-timeout", value, ValueToDouble);
  // The negated range refuses NaN along with times that are too short or too long.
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
  // Asks for the key and not for settings.x11Display, so the result does not depend on whether
  // ReadX11Display has run.
  if (!reader.Has("x11")) {
    throw SettingsStop{kStatusBadOptionValue,
                       "Invalid value of --save-capture: there is no capture "
                       "without --x11",
                       "--save-capture writes the first capture of --x11; add "
                       "--x11 [DISPLAY]"};
  }
  // A name without a known image type compares unequal to kPng too, so one test covers both
  // refusals.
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
  // The product is taken in 64 bits, as counts that each fit an int can overflow one when
  // multiplied. Example: 1000 timed and 10 warm-up runs with both engines and 3 patterns make 1010
  // * 2 * 3 = 6060 runs.
  const std::int64_t engines = settings.bothEngines ? 2 : 1;
  // Each pattern's search is a sample of its own.
  const std::int64_t patterns = std::max<std::int64_t>(
      static_cast<std::int64_t>(settings.patternFilePaths.size()), 1);
  const std::int64_t runs =
      (std::int64_t{settings.timedRuns} + settings.warmupRuns) * engines *
      patterns;
  if (runs > kMaxRuns) {
    const std::string most = std::to_string(kMaxRuns);
    throw SettingsStop{
        kStatusBadOptionValue,
        "Invalid value of --n: at most " + most + " runs in all",
        "--n and --w ask for " + std::to_string(runs) +
            (patterns > 1 ? " runs in all (warm-ups, both engines and every "
                            "pattern counted); at most "
                          : " runs in all (warm-ups and both engines "
                            "counted); at most ") +
            most + " are allowed"};
  }
  // The comparison is refused here, since only now are the number of patterns and the baseline
  // both known.
  if (patterns > 1 && settings.comparePath) {
    throw SettingsStop{kStatusBadOptionValue,
                       "Invalid value of --compare: one pattern at a time",
                       "--compare compares the runs of one pattern with a "
                       "baseline; give --i once"};
  }
}

}  // namespace tarvex
