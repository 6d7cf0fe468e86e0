#include "driver/benchmark_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <ios>
#include <locale>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "driver/compare_with_baseline.h"
#include "driver/comparison.h"
#include "driver/csv_samples.h"
#include "driver/exit_status.h"
#include "driver/fd_stream.h"
#include "driver/forced_instruction_set.h"
#include "driver/hit_line.h"
#include "driver/interrupts.h"
#include "driver/json_results.h"
#include "driver/markdown_report.h"
#include "driver/marked_screen.h"
#include "driver/noise_check.h"
#include "driver/output_file.h"
#include "driver/pattern_mask.h"
#include "driver/printable_text.h"
#include "driver/processor_list.h"
#include "driver/progress_line.h"
#include "driver/report_text.h"
#include "driver/result_exports.h"
#include "driver/run_report.h"
#include "driver/search_zone.h"
#include "driver/statistics_text.h"
#include "driver/timed_images.h"
#include "imaging/image_loader.h"
#include "imaging/image_writers.h"
#include "imaging/load_memory.h"
#include "imaging/screen_capture.h"
#include "search/search.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

// "run 3 (reference scan)", for messages.
std::string RunName(int run, ScanEngine engine) {
  return "run " + std::to_string(run + 1) + " (" + EngineName(engine) +
         " scan)";
}

// Every pattern the settings name, in the order given.
std::vector<std::string> PatternPathsOf(const BenchmarkSettings& settings) {
  if (settings.patternFilePaths.empty()) return {settings.patternFilePath};
  return settings.patternFilePaths;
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
        patternPaths(PatternPathsOf(settings)),
        patterns(patternPaths.size()) {
    report.settings = &settings;
    report.samples.reserve(static_cast<std::size_t>(runs) * patterns.size());
    for (const std::string& path : patternPaths) {
      report.patterns.push_back({path, {}, 0, std::nullopt});
    }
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
        // Of several patterns, the first's runs count.
        if (sample.engine != engine || sample.warmup || sample.pattern != 0) {
          continue;
        }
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
  const std::vector<std::string> patternPaths;
  // The engine lives as long as the benchmark: its threads start while the
  // first images load, and every search finds them running and its
  // working memory given.
  SearchEngine engine;
  // The loads' memory, kept the same way: each run gives its screen's
  // pixels back for the next run's screen.
  LoadMemory loadMemory;
  RunReport report;
  // What the runs keep of each pattern, in the order given.
  struct PatternRuns {
    std::vector<FoundItem> firstHits;  // every later run must find the same
    // The hits of the run whose report is printed: the first run's, but
    // for a live screen after warm-ups, which may differ.
    std::vector<FoundItem> liveReportedHits;
    std::shared_ptr<const std::vector<FoundItem>> lastLiveHits;
    // With --distinct, those of the reported hits that no better one
    // overlaps; the report lists them.
    std::optional<std::vector<FoundItem>> distinctHits;
    // --mask: the pattern pixels compared, made once from the first run's
    // pattern; empty without the option.
    std::vector<std::uint8_t> mask;
  };
  std::vector<PatternRuns> patterns;
  const std::vector<FoundItem>& ReportedHits(std::size_t pattern) const {
    const PatternRuns& kept = patterns[pattern];
    return capture && warmups > 0 ? kept.liveReportedHits : kept.firstHits;
  }
  const std::vector<FoundItem>& ListedHits(std::size_t pattern) const {
    const PatternRuns& kept = patterns[pattern];
    return kept.distinctHits ? *kept.distinctHits : ReportedHits(pattern);
  }
  // "" for a single pattern, else " of pattern 2", for messages.
  std::string OfPattern(std::size_t pattern) const {
    return patterns.size() < 2 ? ""
                               : " of pattern " + std::to_string(pattern + 1);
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

// With --fail-if-slower: status 22 when the gated phase's verdict is
// "slower" by more than the option allows, said on standard error; else 0.
int GateOfComparison(const BenchmarkSettings& settings,
                     const Comparison& comparison, std::ostream& diagnostics) {
  if (!settings.failSlowerPercent) return kStatusSuccess;
  for (const PhaseComparison& phase : comparison.phases) {
    if (phase.key != settings.failSlowerPhase) continue;
    char line[256];
    std::snprintf(line, sizeof line, "%s %+.2f %% [%+.2f, %+.2f], %s",
                  phase.phase.c_str(), phase.change.percent, phase.change.low,
                  phase.change.high, phase.verdict);
    const bool slower = std::string_view(phase.verdict) == "slower" &&
                        phase.change.percent > *settings.failSlowerPercent;
    diagnostics << "--fail-if-slower " << *settings.failSlowerPercent << ": "
                << line
                << (slower ? ": slower beyond the bound, status 22"
                           : ": within the bound")
                << std::endl;
    return slower ? kStatusSlower : kStatusSuccess;
  }
  return kStatusSuccess;
}

// Compares the run with its baseline, printing the comparison after the
// statistics and what differs between the runs on standard error; returns
// the gate's status (GateOfComparison).
int CompareWithBaseline(Benchmark& benchmark) {
  RunReport& report = benchmark.report;
  report.comparisons =
      Compare(report, *benchmark.baseline, *benchmark.settings.comparePath,
              benchmark.settings.noisePercent);
  int status = kStatusSuccess;
  for (const Comparison& comparison : report.comparisons) {
    for (const std::string& warning : comparison.warnings) {
      benchmark.diagnostics << "warning: " << Printable(warning) << std::endl;
    }
    WriteComparisonText(comparison, benchmark.out);
    for (const PhaseComparison& phase : comparison.phases) {
      if (phase.verdict != kWithinDrift) continue;
      benchmark.diagnostics
          << "note: " << phase.phase
          << " changed beyond the noise, but not beyond the machine's own "
             "drift between the sessions; --vs compares both sides in one "
             "session"
          << std::endl;
      break;
    }
    if (const int gate = GateOfComparison(benchmark.settings, comparison,
                                          benchmark.diagnostics)) {
      status = gate;
    }
  }
  return status;
}

// Times the search of `query` into `sample`; on a failure reports it and
// returns status 9.
int TimedSearch(Benchmark& benchmark, const SearchQuery& query,
                RunSample& sample, std::vector<FoundItem>& hits) {
  try {
    const PhaseUsage usageStart = ProcessUsage();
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
    sample.searchUsage = UsageSince(usageStart);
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

// Keeps the first run's hits of `pattern` and compares every later run's
// with them; different hits end the benchmark with status 12. A live
// screen may change between captures: its runs' hits are reported, not
// compared.
int CheckSameHits(Benchmark& benchmark, int run, std::size_t pattern,
                  std::vector<FoundItem>& hits) {
  std::vector<FoundItem>& first = benchmark.patterns[pattern].firstHits;
  if (run == 0) {
    first = std::move(hits);
    return kStatusSuccess;
  }
  if (benchmark.capture || hits == first) return kStatusSuccess;
  const std::string of = benchmark.OfPattern(pattern);
  benchmark.out << "Runs found different hits: "
                << RunName(run, benchmark.EngineOf(run)) << " found "
                << hits.size() << of << ", "
                << RunName(0, benchmark.EngineOf(0)) << " found "
                << first.size() << "." << std::endl;
  benchmark.diagnostics << "two runs of the same search found different "
                           "hits, which the engine must never do: "
                        << RunName(run, benchmark.EngineOf(run)) << " found "
                        << hits.size() << of << ", "
                        << RunName(0, benchmark.EngineOf(0)) << " found "
                        << first.size() << std::endl;
  return kStatusRunsDiffer;
}

// Obtains the screen of run `run` into `screen`, captured from the display
// or loaded from its file, timed into `sample`; reports a failure and
// returns its status.
int ObtainScreen(Benchmark& benchmark, int run, bool reported,
                 RunSample& sample, std::optional<ImageDescriptor>& screen) {
  const BenchmarkSettings& settings = benchmark.settings;
  if (!settings.x11Display) {
    screen =
        TimedLoad(settings.screenFilePath, benchmark.loadMemory, kScreenRole,
                  reported, sample.screenLoadNanoseconds,
                  sample.screenLoadUsage, benchmark.out, benchmark.diagnostics);
    return screen ? kStatusSuccess : kStatusScreenLoadFailed;
  }
  CaptureOptions options;
  options.replyTimeout = std::chrono::milliseconds(
      static_cast<std::int64_t>(settings.x11TimeoutSeconds * 1000));
  options.stopRequested = [] { return StopRequested() != 0; };
  if (const int status = TimedCapture(
          *settings.x11Display, options, benchmark.capture, reported,
          sample.screenLoadNanoseconds, sample.screenLoadUsage, screen,
          benchmark.out, benchmark.diagnostics)) {
    return status;
  }
  if (run == 0 && settings.saveCapturePath) {
    benchmark.savedCapture = CopyOf(*screen);
  }
  return kStatusSuccess;
}

// Makes the mask --mask asks for of pattern `index` from the first run's
// image of it, outside the runs' times, and tells how many pixels it
// compares; reports a mask that cannot be made and returns status 21. Later
// runs must load the pattern at the same size.
int MakeMask(Benchmark& benchmark, std::size_t index,
             const ImageDescriptor& pattern) {
  const BenchmarkSettings& settings = benchmark.settings;
  if (!settings.maskAlpha && !settings.maskPath) return kStatusSuccess;
  const std::string& path = benchmark.patternPaths[index];
  const std::string source = settings.maskPath
                                 ? "\"" + Printable(*settings.maskPath) + "\""
                                 : "the alpha of \"" + Printable(path) + "\"";
  std::vector<std::uint8_t>& mask = benchmark.patterns[index].mask;
  try {
    mask = PatternMaskFor(settings, path, pattern);
  } catch (const std::runtime_error& error) {
    benchmark.out << "Couldn't use the mask. " << error.what() << std::endl;
    benchmark.diagnostics << "--mask: cannot use " << source << " as the "
                          << "mask of \"" << Printable(path)
                          << "\": " << error.what() << std::endl;
    return kStatusMaskUnusable;
  }
  const std::size_t compared =
      static_cast<std::size_t>(std::count(mask.begin(), mask.end(), 1));
  benchmark.diagnostics << "--mask: " << source << " compares " << compared
                        << " of the pattern's " << mask.size() << " pixels"
                        << benchmark.OfPattern(index) << std::endl;
  return kStatusSuccess;
}

// Checks that a later run's pattern `index` still fits the mask made at
// the first; reports one that does not and returns status 21.
int CheckMaskFits(const Benchmark& benchmark, int run, std::size_t index,
                  const ImageDescriptor& pattern) {
  const std::vector<std::uint8_t>& mask = benchmark.patterns[index].mask;
  if (mask.empty() ||
      mask.size() == static_cast<std::size_t>(pattern.width) *
                         static_cast<std::size_t>(pattern.height)) {
    return kStatusSuccess;
  }
  // The file changed between runs.
  benchmark.out << "Couldn't use the mask. The pattern changed size."
                << std::endl;
  benchmark.diagnostics << "--mask: the pattern is " << pattern.width << " x "
                        << pattern.height << " in "
                        << RunName(run, benchmark.EngineOf(run))
                        << ", no longer the size its mask was made for"
                        << std::endl;
  return kStatusMaskUnusable;
}

// Resolves the zone the settings ask for against `screen` into `zone`,
// telling on standard error of a zone clamped to the screen when
// `reported`; reports an invalid zone and returns status 7.
int ResolveZone(const Benchmark& benchmark, const ImageDescriptor& screen,
                bool reported, Zone& zone) {
  const Zone requested =
      RequestedZone(benchmark.settings, screen.width, screen.height);
  zone = ClampedZone(requested, screen.width, screen.height);
  char screenSize[32];
  std::snprintf(screenSize, sizeof screenSize, "%d x %d", screen.width,
                screen.height);
  if (IsInvalid(zone)) {
    benchmark.out << "Invalid search zone." << std::endl;
    benchmark.diagnostics << WhyInvalid(requested, zone, screenSize)
                          << std::endl;
    return kStatusInvalidZone;
  }
  if (reported && zone != requested) {
    benchmark.diagnostics << "the search zone " << ZoneText(requested)
                          << " reaches outside the " << screenSize
                          << " screen: searching " << ZoneText(zone)
                          << std::endl;
  }
  return kStatusSuccess;
}

// Prints the reported run's report of pattern `index` and keeps what the
// result files need of it: the zone, the sizes, the hits and the screen's
// source.
void ReportRun(Benchmark& benchmark, std::size_t index, const RunSample& sample,
               const ImageDescriptor& screen, const ImageDescriptor& pattern,
               const Zone& zone) {
  const BenchmarkSettings& settings = benchmark.settings;
  RunReport& report = benchmark.report;
  PatternReport& reported = report.patterns[index];
  Benchmark::PatternRuns& kept = benchmark.patterns[index];
  if (settings.distinct) {
    const std::vector<FoundItem>& found = benchmark.ReportedHits(index);
    kept.distinctHits = DistinctHits(found, pattern.width, pattern.height);
    reported.distinct = DistinctCount{kept.distinctHits->size(),
                                      found.size() - kept.distinctHits->size()};
    benchmark.diagnostics << "--distinct" << benchmark.OfPattern(index) << ": "
                          << found.size() << " hits, "
                          << reported.distinct->merged
                          << " of them overlapped by a better one: "
                          << reported.distinct->kept << " listed" << std::endl;
  }
  const std::vector<FoundItem>& shown = benchmark.ListedHits(index);
  WriteReport(settings, sample, shown, benchmark.out);
  // The flood's note explains the specified score's skipped pixels.
  if (shown.size() > kFloodHits && settings.score == ScoreRule::kSpecified) {
    ExplainFlood(screen, pattern, zone, settings.colorDeviation, shown.size(),
                 benchmark.diagnostics);
  }
  reported.size = {pattern.width, pattern.height};
  reported.hitCount = shown.size();
  if (index == 0) {
    report.zone = zone;
    report.screen = {screen.width, screen.height};
    report.pattern = reported.size;
    report.hitCount = reported.hitCount;
    report.distinct = reported.distinct;
  }
  if (benchmark.capture) {
    report.source = {true, benchmark.capture->DisplayName(),
                     benchmark.capture->Depth(),
                     benchmark.capture->SharedMemory()};
  }
}

// Loads pattern `index` of run `run` and searches `screen` for it, timed
// into `sample`, whose screen load the run has filled; the reported run
// prints its report as it goes. `zone` is resolved at the first pattern.
// Returns 0, or the status that ends the benchmark.
int SearchPattern(Benchmark& benchmark, int run, std::size_t index,
                  const ImageDescriptor& screen, Zone& zone,
                  RunSample& sample) {
  const BenchmarkSettings& settings = benchmark.settings;
  const bool reported = run == benchmark.warmups;
  const std::optional<ImageDescriptor> pattern =
      TimedLoad(benchmark.patternPaths[index], benchmark.loadMemory,
                kPatternRole, reported, sample.patternLoadNanoseconds,
                sample.patternLoadUsage, benchmark.out, benchmark.diagnostics);
  if (!pattern) return kStatusPatternLoadFailed;
  if (const int status = run == 0
                             ? MakeMask(benchmark, index, *pattern)
                             : CheckMaskFits(benchmark, run, index, *pattern)) {
    return status;
  }
  if (index == 0) {
    if (const int status = ResolveZone(benchmark, screen, reported, zone)) {
      return status;
    }
  }
  if (reported) {
    WriteSettingsBlock(settings, screen, *pattern, zone, benchmark.out);
  }
  // The table's fill and the threads, started beside the first loads, are
  // waited for outside the search's time.
  benchmark.engine.FinishFill();

  Benchmark::PatternRuns& kept = benchmark.patterns[index];
  SearchQuery query{&screen,
                    &*pattern,
                    zone,
                    settings.accuracy,
                    settings.maxFoundCount,
                    settings.colorDeviation};
  query.score = settings.score;
  query.comparedPixels = kept.mask.empty() ? nullptr : kept.mask.data();
  std::vector<FoundItem> hits;
  if (const int status = TimedSearch(benchmark, query, sample, hits)) {
    return status;
  }
  sample.hitCount = hits.size();
  if (benchmark.capture) {
    // Kept once for a run of hits that stay the same.
    if (kept.lastLiveHits == nullptr || *kept.lastLiveHits != hits) {
      kept.lastLiveHits = std::make_shared<const std::vector<FoundItem>>(hits);
    }
    sample.liveHits = kept.lastLiveHits;
  }
  if (reported && run > 0 && benchmark.capture) kept.liveReportedHits = hits;
  if (const int status = CheckSameHits(benchmark, run, index, hits)) {
    return status;
  }
  if (reported) {
    // The search is done: from here on a first signal keeps this run.
    AllowGracefulStop(true);
    ReportRun(benchmark, index, sample, screen, *pattern, zone);
  }
  return kStatusSuccess;
}

// Runs run `run` of the benchmark: obtains the screen, then loads and
// searches each pattern in turn. The first timed run prints the report as
// it goes. Returns 0, or the status that ends the benchmark; the samples of
// the patterns searched before a failure are kept.
int RunOnce(Benchmark& benchmark, int run) {
  const BenchmarkSettings& settings = benchmark.settings;
  RunSample screenSample;
  screenSample.engine = benchmark.EngineOf(run);
  screenSample.warmup = run < benchmark.warmups;
  const bool reported = run == benchmark.warmups;

  std::optional<ImageDescriptor> screen;
  if (const int status =
          ObtainScreen(benchmark, run, reported, screenSample, screen)) {
    return status;
  }
  Zone zone;
  for (std::size_t index = 0; index < benchmark.patterns.size(); ++index) {
    // Every pattern's sample carries the run's one screen load.
    RunSample sample = screenSample;
    sample.pattern = static_cast<int>(index);
    if (const int status =
            SearchPattern(benchmark, run, index, *screen, zone, sample)) {
      return status;
    }
    benchmark.report.samples.push_back(std::move(sample));
  }
  if (reported && settings.markPath) {
    benchmark.markedScreen.emplace(std::move(*screen));
  } else if (!settings.x11Display) {
    GiveBack(benchmark.loadMemory, std::move(*screen));
  }
  return kStatusSuccess;
}

// The result files the settings ask for, in one list, each written from
// the benchmark's report once the runs are done.
std::vector<ResultExport> ExportsOf(const Benchmark& benchmark) {
  const BenchmarkSettings& settings = benchmark.settings;
  const RunReport& report = benchmark.report;
  std::vector<ResultExport> exports;
  const auto add = [&exports](const std::optional<std::string>& path,
                              const char* option, const char* role,
                              const char* what, auto write) {
    if (!path) return;
    ResultExport file;
    file.name = {option, role, *path};
    file.what = what;
    file.write = std::move(write);
    exports.push_back(std::move(file));
  };
  add(settings.jsonPath, "json", "the JSON file", "JSON",
      [&report](const std::string& path) { WriteJsonResults(path, report); });
  add(settings.markPath, "mark", "the mark file", "mark",
      [&benchmark](const std::string& path) {
        std::vector<MarkedHits> marked;
        for (std::size_t n = 0; n < benchmark.patterns.size(); ++n) {
          marked.push_back(
              {benchmark.report.patterns[n].size, &benchmark.ListedHits(n)});
        }
        WriteMarkedScreen(path, *benchmark.settings.markPath,
                          *benchmark.markedScreen, marked);
      });
  add(settings.csvPath, "csv", "the CSV file", "CSV",
      [&report](const std::string& path) { WriteCsvSamples(path, report); });
  add(settings.markdownPath, "markdown", "the Markdown file", "Markdown",
      [&report](const std::string& path) {
        WriteMarkdownReport(path, report);
      });
  add(settings.saveCapturePath, "save-capture", "the capture file", "capture",
      [&benchmark](const std::string& path) {
        WritePngFile(path, *benchmark.savedCapture);
      });
  return exports;
}

// The files the run reads, which no result may overwrite.
std::vector<NamedFile> InputsOf(const BenchmarkSettings& settings) {
  std::vector<NamedFile> inputs;
  if (!settings.x11Display) {
    inputs.push_back({"s", "the screen image", settings.screenFilePath});
  }
  for (const std::string& pattern : PatternPathsOf(settings)) {
    inputs.push_back({"i", "the pattern image", pattern});
  }
  if (settings.maskPath) {
    inputs.push_back({"mask", "the mask", *settings.maskPath});
  }
  if (settings.comparePath) {
    inputs.push_back({"compare", "the baseline", *settings.comparePath});
  }
  return inputs;
}

// The runs made, each of several patterns' searches counted once.
std::size_t RunsMade(const RunReport& report) {
  return static_cast<std::size_t>(std::count_if(
      report.samples.begin(), report.samples.end(),
      [](const RunSample& sample) { return sample.pattern == 0; }));
}

// The runs, the statistics and the result files of `benchmark`.
int RunAndReport(Benchmark& benchmark) {
  const BenchmarkSettings& settings = benchmark.settings;
  std::ostream& out = benchmark.out;
  std::ostream& diagnostics = benchmark.diagnostics;
  std::vector<ResultExport> exports = ExportsOf(benchmark);
  if (const int status =
          OpenExports(exports, InputsOf(settings), out, diagnostics)) {
    return status;
  }
  if (const int status = ReadCompareBaseline(benchmark)) return status;
  benchmark.report.machine.loadAtStart = LoadAverages();
  benchmark.report.machine.startedUtc = UtcNow();
  // What may spoil the measurements, told before the runs; what others did
  // on the same processors meanwhile, after them.
  const std::vector<int> processors = AvailableProcessors();
  ProcessorTicks ticksAtStart;
  PhaseUsage usageAtStart;
  if (settings.statistics) {
    benchmark.report.noise.emplace();
    benchmark.report.noise->warnings = NoiseBeforeRuns(processors);
    for (const std::string& warning : benchmark.report.noise->warnings) {
      diagnostics << "warning: " << warning << std::endl;
    }
    ticksAtStart = ReadProcessorTicks(processors);
    usageAtStart = ProcessUsage();
  }
  // A saved result, or one compared with a baseline, measures the
  // machine's speed before the runs and after them.
  const bool probed = settings.jsonPath || settings.comparePath;
  if (probed) {
    benchmark.engine.FinishFill();
    benchmark.report.probe.emplace();
    benchmark.report.probe->start = ProbeMachine(benchmark.engine);
  }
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
  if (probed && StopRequested() == 0) {
    report.probe->end = ProbeMachine(benchmark.engine);
  }
  if (report.noise) {
    const OthersBusy others = OthersBusyBetween(
        ticksAtStart, ReadProcessorTicks(processors),
        UsageSince(usageAtStart).CpuNanoseconds(), sysconf(_SC_CLK_TCK));
    report.noise->othersBusyPercent = others.busyPercent;
    report.noise->stealPercent = others.stealPercent;
    const std::string warning = WarningOfOthers(others, processors);
    if (!warning.empty()) {
      diagnostics << "warning: " << warning << std::endl;
      report.noise->warnings.push_back(warning);
    }
  }
  const bool timedSamples =
      std::any_of(report.samples.begin(), report.samples.end(),
                  [](const RunSample& sample) { return !sample.warmup; });
  // From here on a first signal waits until the finished runs are reported
  // and written, whatever ended the runs.
  if (timedSamples) AllowGracefulStop(true);
  const bool stopped = StopRequested() != 0;
  if (stopped) {
    diagnostics << "stopped by signal " << StopRequested() << " after "
                << RunsMade(report)
                << " runs: reporting those (a second signal ends at once)"
                << std::endl;
  } else if (runStatus != kStatusSuccess) {
    if (!timedSamples) return runStatus;
    report.end = RunEnd{runStatus, StatusMeaning(runStatus)};
    diagnostics << RunName(failedRun, benchmark.EngineOf(failedRun))
                << " ended the benchmark (status " << runStatus << ", "
                << report.end->reason << "): reporting the " << RunsMade(report)
                << " runs before it" << std::endl;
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
    report.peakResidentBytes = PeakResidentBytes();
    ComputeStatistics(report);
    WarnOfOutliers(report, diagnostics);
  }
  if (settings.statistics) WriteStatisticsText(report, out);
  if (settings.statistics && report.source.live) {
    WriteLiveRunsDiagnostics(report, diagnostics);
  }
  // The gate's status comes after the result files are written.
  const int gateStatus =
      settings.comparePath ? CompareWithBaseline(benchmark) : kStatusSuccess;
  AllowGracefulStop(true);  // a signal while the files are written waits
  // The files say whether a signal came before they were written, and the
  // status agrees with them: one that comes later changes nothing.
  report.stopSignal = StopRequested();
  // A signal after this point changes nothing: it is left unanswered
  // while the program ends as the files say.
  const int written = WriteExports(exports, out, diagnostics);
  if (runStatus != kStatusSuccess && report.stopSignal == 0) return runStatus;
  if (written != kStatusSuccess) return written;
  if (report.stopSignal != 0) return StatusOfSignal(report.stopSignal);
  return gateStatus;
}

// Leaves the benchmark's threads and memory to the end of the process.
// Ending a process takes its threads and pages back at once, where waking,
// stopping and joining each thread (on idle virtual processors, each exit
// dropping its stack's pages on every processor) and then freeing the kept
// blocks is a sizeable share of a short run. What reaches beyond the
// process ends first: the tolerance table's fill beside
// the first loads, and the X11 connection.
void LeaveToProcessEnd(std::unique_ptr<Benchmark> benchmark) {
  benchmark->engine.FinishFill();
  benchmark->capture.reset();
  static_cast<void>(benchmark.release());
}

}  // namespace

int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out,
                 std::ostream& diagnostics, BenchmarkEnd end) {
  // The gate judges a comparison: with --compare here (--vs runs apart).
  if (settings.failSlowerPercent && !settings.comparePath) {
    out << "Invalid value of --fail-if-slower: it needs --compare or --vs"
        << std::endl;
    diagnostics << "--fail-if-slower judges a comparison: add --compare "
                   "<baseline.json>, or compare builds with --vs"
                << std::endl;
    return kStatusBadOptionValue;
  }
  // Before the engine starts its threads, which take the same processors.
  if (!settings.processors.empty()) {
    try {
      PinToProcessors(settings.processors);
    } catch (const std::system_error& error) {
      out << "Invalid value of --processors: " << error.what() << std::endl;
      diagnostics << "--processors: " << error.what() << std::endl;
      return kStatusBadOptionValue;
    }
  }
  const char* const forcedName = std::getenv(kInstructionSetVariable);
  std::int64_t instructionSet = 0;
  try {
    instructionSet = ForcedInstructionSet(forcedName);
  } catch (const std::invalid_argument& error) {
    out << "Invalid value of " << kInstructionSetVariable << std::endl;
    diagnostics << kInstructionSetVariable << "=\"" << Printable(forcedName)
                << "\": " << error.what() << std::endl;
    return kStatusBadOptionValue;
  }
  auto benchmark = std::make_unique<Benchmark>(settings, out, diagnostics);
  if (instructionSet != 0) {
    benchmark->engine.UseInstructionSet(instructionSet);
    diagnostics << "the scan runs " << InstructionSetName(instructionSet)
                << " (" << kInstructionSetVariable << ")" << std::endl;
  }
  const int status = RunAndReport(*benchmark);
  if (end == BenchmarkEnd::kProcessEnds) {
    LeaveToProcessEnd(std::move(benchmark));
  }
  return status;
}

}  // namespace tarvex
