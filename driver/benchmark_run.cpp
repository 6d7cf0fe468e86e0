#include "driver/benchmark_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <future>
#include <ios>
#include <locale>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "driver/descriptor_stream.h"
#include "driver/exit_status.h"
#include "driver/hit_line.h"
#include "driver/result_files.h"
#include "driver/run_statistics.h"
#include "imaging/image_loader.h"
#include "search/fast_band_scan.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"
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
                                         const ImageRole& role, bool report,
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
    if (report) {
      out << role.timeLabel << Milliseconds(nanoseconds) << "[ms]" << std::endl;
    }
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

// The engine of run `run` (warm-ups first, then timed runs), alternating
// with both engines.
ScanEngine EngineOfRun(const BenchmarkSettings& settings, int run) {
  const std::vector<ScanEngine> engines = EnginesOf(settings);
  return engines[static_cast<std::size_t>(run) % engines.size()];
}

// "run 3 (reference scan)", for messages.
std::string RunName(int run, ScanEngine engine) {
  return "run " + std::to_string(run + 1) + " (" + EngineName(engine) +
         " scan)";
}

// Shows how far the runs are on a terminal's standard error once they take
// longer than a second; clears the line at the end.
struct Progress {
  Progress(std::ostream& diagnostics, int runs)
      : diagnostics(diagnostics),
        shown(runs > 1 && isatty(STDERR_FILENO) == 1),
        start(Clock::now()) {}
  void Ran(int run, int runs) {
    if (!shown || Clock::now() - start < std::chrono::seconds(1)) return;
    diagnostics << "\rrun " << run << " of " << runs << std::flush;
    written = true;
  }
  ~Progress() {
    if (written) diagnostics << "\r\033[K" << std::flush;
  }
  std::ostream& diagnostics;
  bool shown;
  Clock::time_point start;
  bool written = false;
};

// Starts filling the whole tolerance table on a new thread; fills it here
// when no thread can be started.
std::future<void> FillToleranceTableAside() {
  const auto fill = [] {
    BuildToleranceTable(0, 256, 0, 256, kMaxColorDeviation);
  };
  try {
    return std::async(std::launch::async, fill);
  } catch (const std::system_error&) {
    fill();
    return {};
  }
}

// Writes one line a hit. Only the order of lines is observable on the one
// stream, so the lines are formatted into a buffer and written in large
// pieces, the stream flushed after the last; a failed write still fails.
void WriteHitLines(const std::vector<FoundItem>& hits, std::ostream& out) {
  constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  std::string piece;
  piece.reserve(kPieceBytes + 64);
  ScoreTexts scores;
  for (const FoundItem& hit : hits) {
    AppendHitLine(piece, hit, scores);
    if (piece.size() >= kPieceBytes) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.flush();
}

void WriteReport(const BenchmarkSettings& settings, const RunSample& sample,
                 const std::vector<FoundItem>& hits, std::ostream& out) {
  out << "Tarvex processing time: " << Milliseconds(sample.searchNanoseconds)
      << "[ms]" << std::endl;
  out << std::endl;
  out << "Found: " << hits.size() << std::endl;
  if (settings.showResults) WriteHitLines(hits, out);
  out << std::endl;
  out << "Total time elapsed: " << Milliseconds(sample.TotalNanoseconds())
      << "[ms]" << std::endl;
}

}  // namespace

int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out,
                 std::ostream& diagnostics) {
  const int enginesRun = static_cast<int>(EnginesOf(settings).size());
  const int warmups = settings.warmupRuns * enginesRun;
  const int runs = warmups + settings.timedRuns * enginesRun;
  // The threads of the search live as long as the benchmark: the first
  // search starts them within its time, later ones find them running.
  WorkerPool pool;
  std::vector<RunSample> samples;
  samples.reserve(static_cast<std::size_t>(runs));
  // What the first timed run leaves for the report and the files.
  std::optional<ImageDescriptor> reportScreen;
  std::vector<FoundItem> firstHits;
  Zone zone{};
  int screenWidth = 0, screenHeight = 0, patternWidth = 0, patternHeight = 0;
  // The tolerance table fills on a thread of its own while the first
  // images load, and is complete before the first search.
  std::future<void> tableFilled = FillToleranceTableAside();
  Progress progress(diagnostics, runs);

  for (int run = 0; run < runs; ++run) {
    RunSample sample;
    sample.engine = EngineOfRun(settings, run);
    sample.warmup = run < warmups;
    // The report is the first timed run's, printed as it goes.
    const bool report = run == warmups;
    std::optional<ImageDescriptor> screen =
        TimedLoad(settings.screenFilePath, kScreenRole, report,
                  sample.screenLoadNanoseconds, out, diagnostics);
    if (!screen) return kStatusScreenLoadFailed;
    const std::optional<ImageDescriptor> pattern =
        TimedLoad(settings.patternFilePath, kPatternRole, report,
                  sample.patternLoadNanoseconds, out, diagnostics);
    if (!pattern) return kStatusPatternLoadFailed;

    zone = ResolveZone(settings, screen->width, screen->height);
    if (zone.x2 < zone.x1 || zone.y2 < zone.y1) {
      out << "Invalid search zone." << std::endl;
      return kStatusInvalidZone;
    }
    if (report) WriteSettingsBlock(settings, *screen, *pattern, zone, out);
    if (tableFilled.valid()) tableFilled.get();

    std::vector<FoundItem> hits;
    try {
      const SearchContext context{&pool, &sample.bands};
      const Clock::time_point start = Clock::now();
      hits = SearchZoneUsing(sample.engine, zone.x1, zone.y1, zone.x2, zone.y2,
                             &*screen, &*pattern, settings.accuracy,
                             settings.maxFoundCount, settings.colorDeviation,
                             context);
      const Clock::time_point end = Clock::now();
      sample.searchNanoseconds = NanosecondsBetween(start, end);
    } catch (const std::exception& error) {
      out << "Search failed. " << error.what() << std::endl;
      return kStatusSearchFailed;
    }
    if (run == 0) {
      firstHits = hits;
    } else if (hits != firstHits) {
      out << "Runs found different hits: " << RunName(run, sample.engine)
          << " found " << hits.size() << ", "
          << RunName(0, EngineOfRun(settings, 0)) << " found "
          << firstHits.size() << "." << std::endl;
      return kStatusRunsDiffer;
    }
    if (report) {
      WriteReport(settings, sample, hits, out);
      screenWidth = screen->width;
      screenHeight = screen->height;
      patternWidth = pattern->width;
      patternHeight = pattern->height;
      if (settings.markPath) reportScreen.emplace(std::move(*screen));
    }
    samples.push_back(std::move(sample));
    progress.Ran(run + 1, runs);
  }

  const int processors = LogicalProcessorCount();
  const std::string instructionSet = FastScanTarget();
  if (settings.statistics) {
    for (const ScanEngine engine : EnginesOf(settings)) {
      out << std::endl;
      WriteStatistics(StatisticsFor(samples, engine), settings.warmupRuns,
                      engine == ScanEngine::kVector ? instructionSet : "",
                      processors, out);
    }
    if (settings.bothEngines) {
      out << std::endl;
      WriteRatio(RatioOfEngines(samples), out);
    }
  }
  // The files asked for; a failure to write one fails the run.
  const auto writeFile = [&](const std::string& path, const char* what,
                             const auto& write) {
    try {
      write();
      return true;
    } catch (const std::runtime_error& error) {
      out << "Couldn't write the " << what << " file. " << error.what()
          << std::endl;
      diagnostics << "cannot write \"" << path << "\": " << error.what()
                  << std::endl;
      return false;
    }
  };
  if (settings.jsonPath && !writeFile(*settings.jsonPath, "JSON", [&] {
        const RunDescription description{
            &settings,     {zone.x1, zone.y1, zone.x2, zone.y2},
            screenWidth,   screenHeight,
            patternWidth,  patternHeight,
            processors,    firstHits.size(),
            instructionSet};
        WriteJsonResults(*settings.jsonPath, description, samples);
      })) {
    return kStatusResultFileFailed;
  }
  if (settings.markPath && !writeFile(*settings.markPath, "mark", [&] {
        WriteMarkedScreen(*settings.markPath, *reportScreen, patternWidth,
                          patternHeight, firstHits);
      })) {
    return kStatusResultFileFailed;
  }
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
