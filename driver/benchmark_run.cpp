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
#include "driver/run_report.h"
#include "driver/statistics_text.h"
#include "imaging/image_loader.h"
#include "search/search.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NanosecondsBetween(Clock::time_point start,
                                Clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
      .count();
}

// Whole milliseconds, truncated toward zero, as the report prints them.
std::int64_t WholeMilliseconds(std::int64_t nanoseconds) {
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
      out << role.timeLabel << WholeMilliseconds(nanoseconds) << "[ms]"
          << std::endl;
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

// -1 alone stands for the screen's far edge; then every edge is clamped to
// the screen, in the order x1, y1, x2, y2. Returns nothing for a zone whose
// right or bottom edge lies before its left or top one.
std::optional<Zone> ResolveZone(const BenchmarkSettings& settings, int width,
                                int height) {
  Zone zone{settings.x1, settings.y1, settings.x2 == -1 ? width : settings.x2,
            settings.y2 == -1 ? height : settings.y2};
  zone.x1 = std::clamp(zone.x1, 0, width);
  zone.y1 = std::clamp(zone.y1, 0, height);
  zone.x2 = std::clamp(zone.x2, 0, width);
  zone.y2 = std::clamp(zone.y2, 0, height);
  if (zone.x2 < zone.x1 || zone.y2 < zone.y1) return std::nullopt;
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
  out << "Tarvex processing time: "
      << WholeMilliseconds(sample.searchNanoseconds) << "[ms]" << std::endl;
  out << std::endl;
  out << "Found: " << hits.size() << std::endl;
  if (settings.showResults) WriteHitLines(hits, out);
  out << std::endl;
  out << "Total time elapsed: " << WholeMilliseconds(sample.TotalNanoseconds())
      << "[ms]" << std::endl;
}

// A benchmark in progress: its runs, the threads and table they share, and
// the report they fill.
struct Benchmark {
  Benchmark(const BenchmarkSettings& settings, std::ostream& out,
            std::ostream& diagnostics)
      : settings(settings),
        out(out),
        diagnostics(diagnostics),
        engines(EnginesOf(settings)),
        warmups(settings.warmupRuns * static_cast<int>(engines.size())),
        runs(warmups + settings.timedRuns * static_cast<int>(engines.size())),
        tableFilled(FillToleranceTableAside()) {
    report.settings = &settings;
    report.samples.reserve(static_cast<std::size_t>(runs));
  }

  // Warm-ups first, then the timed runs; both engines alternate run by run.
  ScanEngine EngineOf(int run) const {
    return engines[static_cast<std::size_t>(run) % engines.size()];
  }

  const BenchmarkSettings& settings;
  std::ostream& out;
  std::ostream& diagnostics;
  const std::vector<ScanEngine> engines;
  const int warmups;
  const int runs;
  // The threads of the search live as long as the benchmark: the first
  // search starts them within its time, later ones find them running.
  WorkerPool pool;
  // The tolerance table fills on a thread of its own while the first
  // images load, and is complete before the first search.
  std::future<void> tableFilled;
  RunReport report;
  std::vector<FoundItem> firstHits;  // every later run must find the same
  std::optional<ImageDescriptor> markedScreen;  // for --mark
};

// Times the search of `query` into `sample`; on a failure reports it and
// returns status 9.
int TimedSearch(Benchmark& benchmark, const SearchQuery& query,
                RunSample& sample, std::vector<FoundItem>& hits) {
  try {
    SearchContext context;
    context.engine = sample.engine;
    context.pool = &benchmark.pool;
    context.report = &sample.search;
    const Clock::time_point start = Clock::now();
    hits = Search(query, context);
    const Clock::time_point end = Clock::now();
    sample.searchNanoseconds = NanosecondsBetween(start, end);
    return kStatusSuccess;
  } catch (const std::exception& error) {
    benchmark.out << "Search failed. " << error.what() << std::endl;
    return kStatusSearchFailed;
  }
}

// Keeps the first run's hits and compares every later run's with them;
// different hits end the benchmark with status 12.
int CheckSameHits(Benchmark& benchmark, int run, std::vector<FoundItem>& hits) {
  if (run == 0) {
    benchmark.firstHits = std::move(hits);
    return kStatusSuccess;
  }
  if (hits == benchmark.firstHits) return kStatusSuccess;
  benchmark.out << "Runs found different hits: "
                << RunName(run, benchmark.EngineOf(run)) << " found "
                << hits.size() << ", " << RunName(0, benchmark.EngineOf(0))
                << " found " << benchmark.firstHits.size() << "." << std::endl;
  return kStatusRunsDiffer;
}

// Runs run `run` of the benchmark: loads, resolves the zone, searches. The
// first timed run prints the report as it goes. Returns 0, or the status
// that ends the benchmark.
int RunOnce(Benchmark& benchmark, int run) {
  const BenchmarkSettings& settings = benchmark.settings;
  std::ostream& out = benchmark.out;
  RunSample sample;
  sample.engine = benchmark.EngineOf(run);
  sample.warmup = run < benchmark.warmups;
  const bool reported = run == benchmark.warmups;

  std::optional<ImageDescriptor> screen =
      TimedLoad(settings.screenFilePath, kScreenRole, reported,
                sample.screenLoadNanoseconds, out, benchmark.diagnostics);
  if (!screen) return kStatusScreenLoadFailed;
  const std::optional<ImageDescriptor> pattern =
      TimedLoad(settings.patternFilePath, kPatternRole, reported,
                sample.patternLoadNanoseconds, out, benchmark.diagnostics);
  if (!pattern) return kStatusPatternLoadFailed;

  const std::optional<Zone> zone =
      ResolveZone(settings, screen->width, screen->height);
  if (!zone) {
    out << "Invalid search zone." << std::endl;
    return kStatusInvalidZone;
  }
  if (reported) WriteSettingsBlock(settings, *screen, *pattern, *zone, out);
  if (benchmark.tableFilled.valid()) benchmark.tableFilled.get();

  const SearchQuery query{&*screen,
                          &*pattern,
                          *zone,
                          settings.accuracy,
                          settings.maxFoundCount,
                          settings.colorDeviation};
  std::vector<FoundItem> hits;
  if (const int status = TimedSearch(benchmark, query, sample, hits)) {
    return status;
  }
  if (const int status = CheckSameHits(benchmark, run, hits)) return status;
  if (reported) {
    WriteReport(settings, sample, benchmark.firstHits, out);
    RunReport& report = benchmark.report;
    report.zone = *zone;
    report.screen = {screen->width, screen->height};
    report.pattern = {pattern->width, pattern->height};
    report.hitCount = benchmark.firstHits.size();
    if (settings.markPath) benchmark.markedScreen.emplace(std::move(*screen));
  }
  benchmark.report.samples.push_back(std::move(sample));
  return kStatusSuccess;
}

// Writes the files asked for; a failure to write one fails the run with
// status 13.
int WriteResultFiles(const Benchmark& benchmark) {
  const BenchmarkSettings& settings = benchmark.settings;
  const auto writeFile = [&](const std::string& path, const char* what,
                             const auto& write) {
    try {
      write();
      return true;
    } catch (const std::runtime_error& error) {
      benchmark.out << "Couldn't write the " << what << " file. "
                    << error.what() << std::endl;
      benchmark.diagnostics << "cannot write \"" << path
                            << "\": " << error.what() << std::endl;
      return false;
    }
  };
  if (settings.jsonPath && !writeFile(*settings.jsonPath, "JSON", [&] {
        WriteJsonResults(*settings.jsonPath, benchmark.report);
      })) {
    return kStatusResultFileFailed;
  }
  if (settings.markPath && !writeFile(*settings.markPath, "mark", [&] {
        WriteMarkedScreen(*settings.markPath, *benchmark.markedScreen,
                          benchmark.report.pattern, benchmark.firstHits);
      })) {
    return kStatusResultFileFailed;
  }
  return kStatusSuccess;
}

}  // namespace

int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out,
                 std::ostream& diagnostics) {
  Benchmark benchmark(settings, out, diagnostics);
  {
    Progress progress(diagnostics, benchmark.runs);
    for (int run = 0; run < benchmark.runs; ++run) {
      if (const int status = RunOnce(benchmark, run)) return status;
      progress.Ran(run + 1, benchmark.runs);
    }
  }
  // Only the statistics and the JSON file read the report's figures; the
  // machine's description reads /proc, which a single run need not pay for.
  if (settings.statistics || settings.jsonPath) {
    benchmark.report.machine = DescribeMachine();
    ComputeStatistics(benchmark.report);
  }
  if (settings.statistics) WriteStatisticsText(benchmark.report, out);
  return WriteResultFiles(benchmark);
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
