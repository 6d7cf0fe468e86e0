#include "driver/benchmark_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <locale>
#include <new>
#include <optional>
#include <vector>

#include "driver/exit_status.h"
#include "imaging/image_loader.h"
#include "search/tolerance_table.h"
#include "search/zone_search.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NanosecondsBetween(Clock::time_point start,
                                Clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
      .count();
}

// Whole milliseconds, truncated toward zero.
std::int64_t Milliseconds(std::int64_t nanoseconds) {
  return nanoseconds / 1000000;
}

// Loads one image and reports its load time, or reports the failure with
// "Couldn't open <what> file. " and the exception's message.
std::optional<ImageDescriptor> TimedLoad(const std::string& path,
                                         const char* timeLabel,
                                         const char* failurePrefix,
                                         std::int64_t& nanoseconds,
                                         std::ostream& out) {
  try {
    const Clock::time_point start = Clock::now();
    ImageDescriptor image = LoadImageDescriptor(path);
    const Clock::time_point end = Clock::now();
    nanoseconds = NanosecondsBetween(start, end);
    out << timeLabel << Milliseconds(nanoseconds) << "[ms]" << std::endl;
    return image;
  } catch (const std::exception& error) {
    // A GDIPException, or running out of memory for the pixels.
    out << failurePrefix << error.what() << std::endl;
    return std::nullopt;
  }
}

struct Zone {
  int x1, y1, x2, y2;
};

// -1 alone stands for the screen's far edge; then every edge is clamped to
// the screen, in the order x1, y1, x2, y2.
Zone ResolveZone(const BenchmarkSettings& settings, int width, int height) {
  Zone zone{settings.x1, settings.y1, settings.x2 == -1 ? width : settings.x2,
            settings.y2 == -1 ? height : settings.y2};
  zone.x1 = std::clamp(zone.x1, 0, width);
  zone.y1 = std::clamp(zone.y1, 0, height);
  zone.x2 = std::clamp(zone.x2, 0, width);
  zone.y2 = std::clamp(zone.y2, 0, height);
  return zone;
}

void WriteSettingsBlock(const BenchmarkSettings& settings,
                        const ImageDescriptor& screen,
                        const ImageDescriptor& pattern, const Zone& zone,
                        std::ostream& out) {
  out << "\n"
      << "Benchmark settings:" << std::endl;
  out << "\tAccuracy: " << settings.accuracy << std::endl;
  out << "\tColor deviation (absolute): " << settings.colorDeviation
      << std::endl;
  out << "\tMax found images count: " << settings.maxFoundCount << std::endl;
  out << "\tScreen width: " << screen.width << std::endl;
  out << "\tScreen height: " << screen.height << std::endl;
  out << "\tPattern width: " << pattern.width << std::endl;
  out << "\tPattern height: " << pattern.height << std::endl;
  out << "\tSearch zone: "
      << "(" << zone.x1 << ", " << zone.y1 << ", " << zone.x2 << ", " << zone.y2
      << ")" << std::endl;
  out << std::boolalpha << "\tShow results: " << settings.showResults
      << std::endl;
  out << std::endl;
}

}  // namespace

int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out) {
  std::int64_t screenNanoseconds = 0;
  std::int64_t patternNanoseconds = 0;
  const std::optional<ImageDescriptor> screen =
      TimedLoad(settings.screenFilePath,
                "Screen image load time: ", "Couldn't open screen file. ",
                screenNanoseconds, out);
  if (!screen) return kStatusScreenLoadFailed;
  const std::optional<ImageDescriptor> pattern =
      TimedLoad(settings.patternFilePath,
                "Pattern image load time: ", "Couldn't open pattern file. ",
                patternNanoseconds, out);
  if (!pattern) return kStatusPatternLoadFailed;

  const Zone zone = ResolveZone(settings, screen->width, screen->height);
  if (zone.x2 < zone.x1 || zone.y2 < zone.y1) {
    out << "Invalid search zone." << std::endl;
    return kStatusInvalidZone;
  }
  WriteSettingsBlock(settings, *screen, *pattern, zone, out);

  BuildToleranceTable(0, 256, 0, 256, kMaxColorDeviation);

  std::vector<FoundItem> hits;
  std::int64_t searchNanoseconds = 0;
  try {
    const Clock::time_point start = Clock::now();
    hits = SearchZone(zone.x1, zone.y1, zone.x2, zone.y2, &*screen, &*pattern,
                      settings.accuracy, settings.maxFoundCount,
                      settings.colorDeviation);
    const Clock::time_point end = Clock::now();
    searchNanoseconds = NanosecondsBetween(start, end);
  } catch (const std::exception& error) {
    out << "Search failed. " << error.what() << std::endl;
    return kStatusSearchFailed;
  }
  const std::int64_t totalNanoseconds =
      screenNanoseconds + patternNanoseconds + searchNanoseconds;

  out << "Tarvex processing time: " << Milliseconds(searchNanoseconds) << "[ms]"
      << std::endl;
  out << std::endl;
  out << "Found: " << hits.size() << std::endl;
  if (settings.showResults) {
    for (const FoundItem& hit : hits) {
      out << "X: " << hit.x << ", Y: " << hit.y
          << ", accuracy: " << hit.accuracy << std::endl;
    }
  }
  out << std::endl;
  out << "Total time elapsed: " << Milliseconds(totalNanoseconds) << "[ms]"
      << std::endl;
  return kStatusSuccess;
}

int RunProgram(int argumentCount, char** argumentVector, std::ostream& out) {
  out.imbue(std::locale::classic());
  try {
    SettingsOutcome outcome = ReadSettings(argumentCount, argumentVector, out);
    if (!outcome.settings) return outcome.exitStatus;
    return RunBenchmark(*outcome.settings, out);
  } catch (const std::bad_alloc& error) {
    // Running out of memory outside the guarded steps, such as while
    // reading the settings or formatting the report.
    out << "Out of memory. " << error.what() << std::endl;
    return kStatusOutOfMemory;
  }
}

}  // namespace tarvex
