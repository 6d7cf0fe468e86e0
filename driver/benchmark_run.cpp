#include "driver/benchmark_run.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <ios>
#include <locale>
#include <new>
#include <optional>
#include <vector>

#include "driver/descriptor_stream.h"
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

// One of the two images the run loads.
struct ImageRole {
  const char* timeLabel;      // "Screen image load time: "
  const char* failurePrefix;  // "Couldn't open screen file. "
  const char* name;           // "screen", for people
};
constexpr ImageRole kScreenRole{
    "Screen image load time: ", "Couldn't open screen file. ", "screen"};
constexpr ImageRole kPatternRole{
    "Pattern image load time: ", "Couldn't open pattern file. ", "pattern"};

// Loads one image and reports its load time, or reports the failure with
// "Couldn't open <what> file. " and the exception's message, and the path
// with the reason on `diagnostics`.
std::optional<ImageDescriptor> TimedLoad(const std::string& path,
                                         const ImageRole& role,
                                         std::int64_t& nanoseconds,
                                         std::ostream& out,
                                         std::ostream& diagnostics) {
  const auto reportFailure = [&](const char* what, const char* reason) {
    out << role.failurePrefix << what << std::endl;
    diagnostics << "cannot load the " << role.name << " image \"" << path
                << "\": " << reason << std::endl;
  };
  try {
    const Clock::time_point start = Clock::now();
    ImageDescriptor image = LoadImageDescriptor(path);
    const Clock::time_point end = Clock::now();
    nanoseconds = NanosecondsBetween(start, end);
    out << role.timeLabel << Milliseconds(nanoseconds) << "[ms]" << std::endl;
    return image;
  } catch (const GDIPException& error) {
    reportFailure(error.what(), error.reason.empty()
                                    ? DescribeStatus(error.code)
                                    : error.reason.c_str());
  } catch (const std::bad_alloc& error) {
    reportFailure(error.what(), "out of memory");
  }
  return std::nullopt;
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

int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out,
                 std::ostream& diagnostics) {
  std::int64_t screenNanoseconds = 0;
  std::int64_t patternNanoseconds = 0;
  const std::optional<ImageDescriptor> screen =
      TimedLoad(settings.screenFilePath, kScreenRole, screenNanoseconds, out,
                diagnostics);
  if (!screen) return kStatusScreenLoadFailed;
  const std::optional<ImageDescriptor> pattern =
      TimedLoad(settings.patternFilePath, kPatternRole, patternNanoseconds, out,
                diagnostics);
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

int RunProgram(int argumentCount, char** argumentVector, std::ostream& out,
               std::ostream& diagnostics) {
  out.imbue(std::locale::classic());
  // A failed write of the report ends the run at once.
  out.exceptions(std::ios::badbit);
  try {
    try {
      SettingsOutcome outcome =
          ReadSettings(argumentCount, argumentVector, out, diagnostics);
      if (!outcome.settings) return outcome.exitStatus;
      return RunBenchmark(*outcome.settings, out, diagnostics);
    } catch (const std::bad_alloc& error) {
      // Running out of memory outside the guarded steps, such as while
      // reading the settings or formatting the report.
      out << "Out of memory. " << error.what() << std::endl;
      return kStatusOutOfMemory;
    }
  } catch (const std::ios_base::failure&) {
    const auto* buffer = dynamic_cast<DescriptorStreamBuffer*>(out.rdbuf());
    const int error = buffer != nullptr ? buffer->WriteError() : 0;
    out.exceptions(std::ios::goodbit);
    diagnostics << "cannot write to standard output: "
                << (error != 0 ? std::strerror(error) : "write failed")
                << std::endl;
    return kStatusOutputFailed;
  }
}

}  // namespace tarvex
