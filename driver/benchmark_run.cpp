#include "driver/benchmark_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <future>
#include <ios>
#include <locale>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "driver/compare_with_baseline.h"
#include "driver/comparison.h"
#include "driver/descriptor_stream.h"
#include "driver/exit_status.h"
#include "driver/hit_line.h"
#include "driver/interrupts.h"
#include "driver/output_file.h"
#include "driver/printable_text.h"
#include "driver/progress_line.h"
#include "driver/report_text.h"
#include "driver/result_files.h"
#include "driver/run_report.h"
#include "driver/search_zone.h"
#include "driver/statistics_text.h"
#include "imaging/image_loader.h"
#include "imaging/image_writers.h"
#include "imaging/load_memory.h"
#include "imaging/screen_capture.h"
#include "search/search.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NanosecondsBetween(Clock::time_point start,
                                Clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
      .count();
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
// Processor time of the whole process so far, every thread, user and
// system.
std::int64_t ProcessCpuNanoseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto nanoseconds = [](const timeval& time) {
    return std::int64_t{time.tv_sec} * 1000000000 +
           std::int64_t{time.tv_usec} * 1000;
  };
  return nanoseconds(usage.ru_utime) + nanoseconds(usage.ru_stime);
}

// Returns the image `obtain` gives, its wall and processor time in
// `nanoseconds` and `cpuNanoseconds`, printed under the role's label when
// `report`.
template <class Obtain>
ImageDescriptor TimedImage(Obtain obtain, const ImageRole& role, bool report,
                           std::int64_t& nanoseconds,
                           std::int64_t& cpuNanoseconds, std::ostream& out) {
  const std::int64_t cpuStart = ProcessCpuNanoseconds();
  const Clock::time_point start = Clock::now();
  ImageDescriptor image = obtain();
  const Clock::time_point end = Clock::now();
  cpuNanoseconds = ProcessCpuNanoseconds() - cpuStart;
  nanoseconds = NanosecondsBetween(start, end);
  if (report) {
    out << role.timeLabel << WholeMilliseconds(nanoseconds) << "[ms]"
        << std::endl;
  }
  return image;
}

std::optional<ImageDescriptor> TimedLoad(
    const std::string& path, LoadMemory& memory, const ImageRole& role,
    bool report, std::int64_t& nanoseconds, std::int64_t& cpuNanoseconds,
    std::ostream& out, std::ostream& diagnostics) {
  const auto reportFailure = [&](const char* what, const char* reason) {
    out << role.failurePrefix << what << std::endl;
    diagnostics << "cannot load the " << role.name << " image \""
                << Printable(path) << "\": " << reason << std::endl;
  };
  try {
    return TimedImage(
        [&path, &memory] { return LoadImageDescriptor(path, memory); }, role,
        report, nanoseconds, cpuNanoseconds, out);
  } catch (const GDIPException& error) {
    reportFailure(error.what(), error.reason.empty()
                                    ? DescribeStatus(error.code)
                                    : error.reason.c_str());
  } catch (const std::bad_alloc& error) {
    reportFailure(error.what(), "out of memory");
  }
  return std::nullopt;
}

ImageDescriptor CopyOf(const ImageDescriptor& image) {
  ImageDescriptor copy =
      MakeImageDescriptor(image.width, image.height, image.stride);
  std::memcpy(copy.data.get(), image.data.get(),
              static_cast<std::size_t>(image.stride) *
                  static_cast<std::size_t>(image.height));
  return copy;
}

// Captures the screen of `capture` (connecting it at the first capture, in
// the capture's time) and reports the time as the screen's load time, or
// reports the failure and returns its status.
int TimedCapture(const std::string& display, const CaptureOptions& options,
                 std::optional<ScreenCapture>& capture, bool report,
                 std::int64_t& nanoseconds, std::int64_t& cpuNanoseconds,
                 std::optional<ImageDescriptor>& screen, std::ostream& out,
                 std::ostream& diagnostics) {
  const auto failed = [&](const char* what, int status) {
    out << "Couldn't capture the screen. " << Printable(what) << std::endl;
    diagnostics << "cannot capture the screen image: " << Printable(what)
                << std::endl;
    return status;
  };
  try {
    screen = TimedImage(
        [&] {
          if (!capture) capture.emplace(display, options);
          return capture->Capture();
        },
        kScreenRole, report, nanoseconds, cpuNanoseconds, out);
    return kStatusSuccess;
  } catch (const CaptureError& error) {
    switch (error.failure) {
      case CaptureFailure::kNoDisplay:
        return failed(error.what(), kStatusDisplayUnavailable);
      case CaptureFailure::kUnsupportedFormat:
        return failed(error.what(), kStatusCaptureFormatUnsupported);
      case CaptureFailure::kInterrupted:
        // The signal's stop ends the runs; what was measured is reported.
        return StatusOfSignal(StopRequested());
      case CaptureFailure::kFailed:
        break;
    }
    return failed(error.what(), kStatusCaptureFailed);
  } catch (const std::bad_alloc&) {
    return failed("out of memory", kStatusScreenLoadFailed);
  }
}

// "run 3 (reference scan)", for messages.
std::string RunName(int run, ScanEngine engine) {
  return "run " + std::to_string(run + 1) + " (" + EngineName(engine) +
         " scan)";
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
        runs(warmups + settings.timedRuns * static_cast<int>(engines.size())) {
    report.settings = &settings;
    report.samples.reserve(static_cast<std::size_t>(runs));
  }

  // Warm-ups first, then the timed runs; both engines alternate run by run.
  ScanEngine EngineOf(int run) const {
    return engines[static_cast<std::size_t>(run) % engines.size()];
  }

  // With --n auto: whether every engine has its least runs and searching.
  bool Enough() const {
    if (!settings.autoRuns) return false;
    for (const ScanEngine engine : engines) {
      int timed = 0;
      std::int64_t searching = 0;
      for (const RunSample& sample : report.samples) {
        if (sample.engine != engine || sample.warmup) continue;
        ++timed;
        searching += sample.searchNanoseconds;
      }
      if (timed < kAutoLeastRuns ||
          static_cast<double>(searching) < kAutoLeastSearchSeconds * 1e9) {
        return false;
      }
    }
    return true;
  }

  const BenchmarkSettings& settings;
  std::ostream& out;
  std::ostream& diagnostics;
  const std::vector<ScanEngine> engines;
  const int warmups;
  const int runs;
  // The engine lives as long as the benchmark: its threads start while the
  // first images load, and every search finds them running and its
  // working memory given.
  SearchEngine engine;
  // The loads' memory, kept the same way: each run gives its screen's
  // pixels back for the next run's screen.
  LoadMemory loadMemory;
  RunReport report;
  std::vector<FoundItem> firstHits;  // every later run must find the same
  // The hits of the run whose report is printed: the first run's, but for a
  // live screen after warm-ups, which may differ.
  std::vector<FoundItem> liveReportedHits;
  const std::vector<FoundItem>& ReportedHits() const {
    return capture && warmups > 0 ? liveReportedHits : firstHits;
  }
  // --x11: the display, connected at the first capture and kept.
  std::optional<ScreenCapture> capture;
  std::optional<ImageDescriptor> savedCapture;  // for --save-capture
  std::optional<ImageDescriptor> markedScreen;  // for --mark
  std::optional<Baseline> baseline;             // for --compare
  bool toldFewerTasks = false;
};

// Reads the --compare baseline before the first run; status 17 when it
// cannot be.
int ReadCompareBaseline(Benchmark& benchmark) {
  if (!benchmark.settings.comparePath) return kStatusSuccess;
  const std::string& path = *benchmark.settings.comparePath;
  try {
    benchmark.baseline = ReadBaseline(path);
    return kStatusSuccess;
  } catch (const std::runtime_error& error) {
    benchmark.out << "Couldn't read the baseline file. " << error.what()
                  << std::endl;
    benchmark.diagnostics << "cannot compare with \"" << Printable(path)
                          << "\": " << error.what() << std::endl;
    return kStatusBaselineUnreadable;
  }
}

// Compares the run with its baseline, printing the comparison after the
// statistics and what differs between the runs on standard error.
int CompareWithBaseline(Benchmark& benchmark) {
  RunReport& report = benchmark.report;
  report.comparison =
      Compare(report, *benchmark.baseline, *benchmark.settings.comparePath,
              benchmark.settings.noisePercent);
  for (const std::string& warning : report.comparison->warnings) {
    benchmark.diagnostics << "warning: " << Printable(warning) << std::endl;
  }
  WriteComparisonText(*report.comparison, benchmark.out);
  return kStatusSuccess;
}

// Times the search of `query` into `sample`; on a failure reports it and
// returns status 9.
int TimedSearch(Benchmark& benchmark, const SearchQuery& query,
                RunSample& sample, std::vector<FoundItem>& hits) {
  try {
    const std::int64_t cpuStart = ProcessCpuNanoseconds();
    const Clock::time_point start = Clock::now();
    // The block the screen was just inflated into, whose pages the load
    // has been given, serves the search meanwhile.
    hits = benchmark.engine.Search(query, sample.engine, sample.search,
                                   &benchmark.loadMemory.inflatedRows);
    const Clock::time_point end = Clock::now();
    // The next search comes after the next run's loads: the search's
    // threads sleep meanwhile rather than wait awake into the loads, whose
    // processor time would count them.
    benchmark.engine.Rest();
    sample.searchCpuNanoseconds = ProcessCpuNanoseconds() - cpuStart;
    sample.searchNanoseconds = NanosecondsBetween(start, end);
    const SearchReport& search = sample.search;
    if (search.tasksRun < search.tasksPlanned && !benchmark.toldFewerTasks) {
      benchmark.diagnostics << "the system started only " << search.tasksRun
                            << " of the " << search.tasksPlanned
                            << " search tasks (a limit on threads?): the "
                               "search ran on those, with the same hits"
                            << std::endl;
      benchmark.toldFewerTasks = true;
    }
    return kStatusSuccess;
  } catch (const std::length_error& error) {
    benchmark.out << "Search stopped. " << error.what() << std::endl;
    benchmark.diagnostics
        << "the search found more than " << kMaxHits
        << " hits and stopped: the pattern matches almost everywhere; raise "
           "--a, lower --d or cut a more distinctive pattern"
        << std::endl;
    return kStatusTooManyHits;
  } catch (const std::exception& error) {
    benchmark.out << "Search failed. " << error.what() << std::endl;
    benchmark.diagnostics << "the search failed: "
                          << (dynamic_cast<const std::bad_alloc*>(&error)
                                  ? "out of memory"
                                  : error.what())
                          << std::endl;
    return kStatusSearchFailed;
  }
}

// Keeps the first run's hits and compares every later run's with them;
// different hits end the benchmark with status 12. A live screen may change
// between captures: its runs' hits are reported, not compared.
int CheckSameHits(Benchmark& benchmark, int run, std::vector<FoundItem>& hits) {
  if (run == 0) {
    benchmark.firstHits = std::move(hits);
    return kStatusSuccess;
  }
  if (benchmark.capture || hits == benchmark.firstHits) return kStatusSuccess;
  benchmark.out << "Runs found different hits: "
                << RunName(run, benchmark.EngineOf(run)) << " found "
                << hits.size() << ", " << RunName(0, benchmark.EngineOf(0))
                << " found " << benchmark.firstHits.size() << "." << std::endl;
  benchmark.diagnostics << "two runs of the same search found different "
                           "hits, which the engine must never do: "
                        << RunName(run, benchmark.EngineOf(run)) << " found "
                        << hits.size() << ", "
                        << RunName(0, benchmark.EngineOf(0)) << " found "
                        << benchmark.firstHits.size() << std::endl;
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

  std::optional<ImageDescriptor> screen;
  if (settings.x11Display) {
    CaptureOptions options;
    options.replyTimeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(settings.x11TimeoutSeconds * 1000));
    options.stopRequested = [] { return StopRequested() != 0; };
    if (const int status = TimedCapture(
            *settings.x11Display, options, benchmark.capture, reported,
            sample.screenLoadNanoseconds, sample.screenLoadCpuNanoseconds,
            screen, out, benchmark.diagnostics)) {
      return status;
    }
    if (run == 0 && settings.saveCapturePath) {
      benchmark.savedCapture = CopyOf(*screen);
    }
  } else {
    screen =
        TimedLoad(settings.screenFilePath, benchmark.loadMemory, kScreenRole,
                  reported, sample.screenLoadNanoseconds,
                  sample.screenLoadCpuNanoseconds, out, benchmark.diagnostics);
    if (!screen) return kStatusScreenLoadFailed;
  }
  const std::optional<ImageDescriptor> pattern =
      TimedLoad(settings.patternFilePath, benchmark.loadMemory, kPatternRole,
                reported, sample.patternLoadNanoseconds,
                sample.patternLoadCpuNanoseconds, out, benchmark.diagnostics);
  if (!pattern) return kStatusPatternLoadFailed;

  const Zone requested = RequestedZone(settings, screen->width, screen->height);
  const Zone clamped = ClampedZone(requested, screen->width, screen->height);
  char screenSize[32];
  std::snprintf(screenSize, sizeof screenSize, "%d x %d", screen->width,
                screen->height);
  if (IsInvalid(clamped)) {
    out << "Invalid search zone." << std::endl;
    benchmark.diagnostics << WhyInvalid(requested, clamped, screenSize)
                          << std::endl;
    return kStatusInvalidZone;
  }
  const std::optional<Zone> zone = clamped;
  if (reported && clamped != requested) {
    benchmark.diagnostics << "the search zone " << ZoneText(requested)
                          << " reaches outside the " << screenSize
                          << " screen: searching " << ZoneText(clamped)
                          << std::endl;
  }
  if (reported) WriteSettingsBlock(settings, *screen, *pattern, *zone, out);
  // The table's fill and the threads, started beside the first loads, are
  // waited for outside the search's time.
  benchmark.engine.FinishFill();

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
  sample.hitCount = hits.size();
  if (reported && run > 0 && benchmark.capture) {
    benchmark.liveReportedHits = hits;
  }
  if (const int status = CheckSameHits(benchmark, run, hits)) return status;
  if (reported) {
    // The search is done: from here on a first signal keeps this run.
    AllowGracefulStop(true);
    const std::vector<FoundItem>& shown = benchmark.ReportedHits();
    WriteReport(settings, sample, shown, out);
    if (shown.size() > kFloodHits) {
      ExplainFlood(*screen, *pattern, *zone, settings.colorDeviation,
                   shown.size(), benchmark.diagnostics);
    }
    RunReport& report = benchmark.report;
    report.zone = *zone;
    report.screen = {screen->width, screen->height};
    report.pattern = {pattern->width, pattern->height};
    report.hitCount = shown.size();
    if (benchmark.capture) {
      report.source = {true, benchmark.capture->DisplayName(),
                       benchmark.capture->Depth(),
                       benchmark.capture->SharedMemory()};
    }
    if (settings.markPath) benchmark.markedScreen.emplace(std::move(*screen));
  }
  if (!settings.x11Display) GiveBack(benchmark.loadMemory, std::move(*screen));
  benchmark.report.samples.push_back(std::move(sample));
  return kStatusSuccess;
}

// The files asked for, open before the first run so that a path that
// cannot be written is known before any work.
struct OutputFiles {
  std::optional<OutputFile> json;
  std::optional<OutputFile> mark;
  std::optional<OutputFile> csv;
  std::optional<OutputFile> markdown;
  std::optional<OutputFile> capture;
};

// Reports that the `what` file at `path` cannot be written, for `reason`.
int OutputFailed(const Benchmark& benchmark, const char* what,
                 const std::string& path, const char* reason) {
  benchmark.out << "Couldn't write the " << what << " file. " << reason
                << std::endl;
  benchmark.diagnostics << "cannot write \"" << Printable(path)
                        << "\": " << reason << std::endl;
  return kStatusResultFileFailed;
}

// Refuses outputs that would overwrite an input or each other (status 15),
// then opens the output files (status 13 when one cannot be). Returns 0 when
// the runs may start.
int OpenOutputs(const Benchmark& benchmark, OutputFiles& files) {
  const BenchmarkSettings& settings = benchmark.settings;
  std::vector<NamedFile> outputs;
  if (settings.jsonPath)
    outputs.push_back({"json", "the JSON file", *settings.jsonPath});
  if (settings.markPath)
    outputs.push_back({"mark", "the mark file", *settings.markPath});
  if (settings.csvPath)
    outputs.push_back({"csv", "the CSV file", *settings.csvPath});
  if (settings.markdownPath) {
    outputs.push_back(
        {"markdown", "the Markdown file", *settings.markdownPath});
  }
  if (settings.saveCapturePath) {
    outputs.push_back(
        {"save-capture", "the capture file", *settings.saveCapturePath});
  }
  std::vector<NamedFile> inputs{
      {"i", "the pattern image", settings.patternFilePath}};
  if (!settings.x11Display) {
    inputs.insert(inputs.begin(),
                  {"s", "the screen image", settings.screenFilePath});
  }
  if (settings.comparePath) {
    inputs.push_back({"compare", "the baseline", *settings.comparePath});
  }
  const std::string overlap = OverlapOf(inputs, outputs);
  if (!overlap.empty()) {
    benchmark.out << "Output file would overwrite an input or another output."
                  << std::endl;
    benchmark.diagnostics << Printable(overlap) << std::endl;
    return kStatusOutputOverInput;
  }
  const auto open = [&](const std::optional<std::string>& path,
                        std::optional<OutputFile>& file, const char* what) {
    if (!path) return kStatusSuccess;
    try {
      file.emplace(*path);
      for (const StaleTemporary& stale : file->StaleTemporaries()) {
        benchmark.diagnostics
            << (stale.removed ? "removed the temporary \""
                              : "a temporary of an earlier run is left: \"")
            << Printable(stale.path)
            << (stale.removed ? "\" that a killed run left behind" : "\"")
            << std::endl;
      }
      return kStatusSuccess;
    } catch (const std::runtime_error& error) {
      return OutputFailed(benchmark, what, *path, error.what());
    }
  };
  if (const int status = open(settings.jsonPath, files.json, "JSON")) {
    return status;
  }
  if (const int status = open(settings.csvPath, files.csv, "CSV")) {
    return status;
  }
  if (const int status =
          open(settings.markdownPath, files.markdown, "Markdown")) {
    return status;
  }
  if (const int status = open(settings.markPath, files.mark, "mark")) {
    return status;
  }
  return open(settings.saveCapturePath, files.capture, "capture");
}

// Writes the files asked for, each whole or not at all; a failure to write
// one fails the run with status 13, and the others are written still.
int WriteResultFiles(const Benchmark& benchmark, OutputFiles& files) {
  const BenchmarkSettings& settings = benchmark.settings;
  const auto writeFile = [&](const std::string& path, OutputFile& file,
                             const char* what, const auto& write) {
    try {
      write(file.WritePath());
      file.Commit();
      return true;
    } catch (const std::runtime_error& error) {
      OutputFailed(benchmark, what, path, error.what());
      return false;
    }
  };
  bool allWritten = true;
  if (files.json && !writeFile(*settings.jsonPath, *files.json, "JSON",
                               [&](const std::string& path) {
                                 WriteJsonResults(path, benchmark.report);
                               })) {
    allWritten = false;
  }
  if (files.csv && !writeFile(*settings.csvPath, *files.csv, "CSV",
                              [&](const std::string& path) {
                                WriteCsvSamples(path, benchmark.report);
                              })) {
    allWritten = false;
  }
  if (files.markdown && !writeFile(*settings.markdownPath, *files.markdown,
                                   "Markdown", [&](const std::string& path) {
                                     WriteMarkdownReport(path,
                                                         benchmark.report);
                                   })) {
    allWritten = false;
  }
  if (files.mark && !writeFile(*settings.markPath, *files.mark, "mark",
                               [&](const std::string& path) {
                                 WriteMarkedScreen(path, *settings.markPath,
                                                   *benchmark.markedScreen,
                                                   benchmark.report.pattern,
                                                   benchmark.ReportedHits());
                               })) {
    allWritten = false;
  }
  if (files.capture && !writeFile(*settings.saveCapturePath, *files.capture,
                                  "capture", [&](const std::string& path) {
                                    WritePngFile(path, *benchmark.savedCapture);
                                  })) {
    allWritten = false;
  }
  return allWritten ? kStatusSuccess : kStatusResultFileFailed;
}

// The runs, the statistics and the result files of `benchmark`.
int RunAndReport(Benchmark& benchmark) {
  const BenchmarkSettings& settings = benchmark.settings;
  std::ostream& out = benchmark.out;
  std::ostream& diagnostics = benchmark.diagnostics;
  OutputFiles files;
  if (const int status = OpenOutputs(benchmark, files)) return status;
  if (const int status = ReadCompareBaseline(benchmark)) return status;
  benchmark.report.machine.loadAtStart = LoadAverages();
  benchmark.report.machine.startedUtc = UtcNow();
  // Repeated runs may be stopped by a first SIGINT or SIGTERM, and report
  // what they measured.
  AllowGracefulStop(benchmark.runs > 1);
  int runStatus = kStatusSuccess;
  int failedRun = 0;
  {
    Progress progress(diagnostics, benchmark.runs);
    for (int run = 0; run < benchmark.runs && !benchmark.Enough(); ++run) {
      runStatus = RunOnce(benchmark, run);
      if (runStatus != kStatusSuccess) {
        failedRun = run;
        break;
      }
      progress.Ran(run + 1, benchmark.warmups, benchmark.runs,
                   settings.autoRuns, benchmark.report.samples);
      if (StopRequested() != 0) break;
    }
  }
  RunReport& report = benchmark.report;
  const bool timedSamples =
      std::any_of(report.samples.begin(), report.samples.end(),
                  [](const RunSample& sample) { return !sample.warmup; });
  // From here on a first signal waits until the finished runs are reported
  // and written, whatever ended the runs.
  if (timedSamples) AllowGracefulStop(true);
  const bool stopped = StopRequested() != 0;
  if (stopped) {
    diagnostics << "stopped by signal " << StopRequested() << " after "
                << report.samples.size()
                << " runs: reporting those (a second signal ends at once)"
                << std::endl;
  } else if (runStatus != kStatusSuccess) {
    if (!timedSamples) return runStatus;
    report.end = RunEnd{runStatus, StatusMeaning(runStatus)};
    diagnostics << RunName(failedRun, benchmark.EngineOf(failedRun))
                << " ended the benchmark (status " << runStatus << ", "
                << report.end->reason << "): reporting the "
                << report.samples.size() << " runs before it" << std::endl;
  }
  if (report.samples.empty() || (stopped && !timedSamples)) {
    return StatusOfSignal(StopRequested());
  }
  // Only the statistics and the JSON file read the report's figures; the
  // machine's description reads /proc, which a single run need not pay for.
  if (settings.statistics || settings.jsonPath || settings.csvPath ||
      settings.markdownPath) {
    const MachineDescription atStart = report.machine;
    report.machine = DescribeMachine();
    report.machine.loadAtStart = atStart.loadAtStart;
    report.machine.startedUtc = atStart.startedUtc;
    report.machine.loadAtEnd = LoadAverages();
    report.build = DescribeBuild();
    ComputeStatistics(report);
    WarnOfOutliers(report, diagnostics);
  }
  if (settings.statistics) WriteStatisticsText(report, out);
  if (settings.comparePath) {
    if (const int status = CompareWithBaseline(benchmark)) return status;
  }
  AllowGracefulStop(true);  // a signal while the files are written waits
  // The files say whether a signal came before they were written, and the
  // status agrees with them: one that comes later changes nothing.
  report.stopSignal = StopRequested();
  // A signal after this point changes nothing: it is left unanswered
  // while the program ends as the files say.
  const int written = WriteResultFiles(benchmark, files);
  if (runStatus != kStatusSuccess && report.stopSignal == 0) return runStatus;
  if (written != kStatusSuccess) return written;
  if (report.stopSignal != 0) return StatusOfSignal(report.stopSignal);
  return kStatusSuccess;
}

// Leaves the benchmark's threads and memory to the end of the process.
// Ending a process takes its threads and pages back at once, where waking,
// stopping and joining each thread (on idle virtual processors, each exit
// dropping its stack's pages on every processor) and then freeing the kept
// blocks took 1.4 to 3 ms of an 8 to 15 ms run of a 1080p screenshot. What
// reaches beyond the process ends first: the tolerance table's fill beside
// the first loads, and the X11 connection.
void LeaveToProcessEnd(std::unique_ptr<Benchmark> benchmark) {
  benchmark->engine.FinishFill();
  benchmark->capture.reset();
  static_cast<void>(benchmark.release());
}

}  // namespace

int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out,
                 std::ostream& diagnostics, BenchmarkEnd end) {
  auto benchmark = std::make_unique<Benchmark>(settings, out, diagnostics);
  const int status = RunAndReport(*benchmark);
  if (end == BenchmarkEnd::kProcessEnds) {
    LeaveToProcessEnd(std::move(benchmark));
  }
  return status;
}

}  // namespace tarvex
