// The report of a benchmark: its settings, every measured run, the
// statistics of each engine's runs and the machine, built once after the
// runs; every writer (the text statistics, the JSON file) formats it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"
#include "driver/comparison.h"
#include "driver/machine_description.h"
#include "driver/machine_probe.h"
#include "driver/run_sample.h"
#include "search/search.h"

namespace tarvex {

// A statistic of one phase's samples: `compute` takes the nanoseconds
// sorted ascending (at least one) and returns milliseconds.
struct Statistic {
  const char* name;  // "median", a column of the text statistics
  const char* key;   // "medianMs", in the JSON
  double (*compute)(const std::vector<double>& sortedNanoseconds);
};

// Minimum, median, mean, maximum and sample standard deviation (n - 1; 0
// for a single sample), in report order.
extern const std::array<Statistic, 5> kStatistics;

// One phase's values of kStatistics, in that order, in milliseconds.
using PhaseStatistics = std::array<double, kStatistics.size()>;

// Returns the statistics of `nanoseconds` (at least one, in any order).
PhaseStatistics StatisticsOf(const std::vector<std::int64_t>& nanoseconds);

// The statistics of one engine's timed runs, phase by phase (in the order of
// kPhases), and its first run in the process (cold, a warm-up when there
// were warm-ups).
// Samples of a phase far from the others: by the modified Z-score
// (|x - median| / MAD above 14.826, hyperfine's rule), and outside Tukey's
// fences (1.5 and 3 interquartile ranges beyond the quartiles).
struct Outliers {
  int modifiedZ = 0;
  int mild = 0;    // beyond 1.5 IQR, not beyond 3
  int severe = 0;  // beyond 3 IQR
  int Any() const { return modifiedZ + mild + severe; }
};

// Returns the outliers among `nanoseconds`.
Outliers OutliersOf(const std::vector<std::int64_t>& nanoseconds);

struct EngineStatistics {
  ScanEngine engine = ScanEngine::kVector;
  int pattern = 0;  // of several patterns, whose runs these are
  int timedRuns = 0;
  std::array<PhaseStatistics, kPhases.size()> phases{};
  std::array<Outliers, kPhases.size()> outliers{};
  // Processor time of the search over its wall time, of the medians.
  double searchCpuOverWall = 0;
  // The median of each kUsageFigures figure of each kUsagePhases phase
  // (the upper one of an even count).
  std::array<std::array<std::int64_t, kUsageFigures.size()>,
             kUsagePhases.size()>
      usageMedians{};
  RunSample cold;
  // The first timed run of an engine without warm-ups, when its search
  // took more than twice the median of the others (first touches).
  bool coldRunSlow = false;
};

// The reference scan's search time against the vector scan's: the ratio of
// the medians, and the least and greatest ratio of runs that followed each
// other (the i-th timed run of each engine).
struct EngineRatio {
  double median = 0;
  double pairMinimum = 0;
  double pairMaximum = 0;
};

struct ImageSize {
  int width = 0;
  int height = 0;
};

// Where the screen image came from: a file, or live captures of an X11
// display's root window.
struct ScreenSource {
  bool live = false;
  std::string display;  // as connected to
  int depth = 0;
  bool sharedMemory = false;  // captured through MIT-SHM
};

// What ended the runs before they were all made, other than a signal.
struct RunEnd {
  int status = 0;      // the exit status
  std::string reason;  // what the status means
};

// --distinct: the hits listed, and those left out as overlapped by a better
// one.
struct DistinctCount {
  std::size_t kept = 0;
  std::size_t merged = 0;
};

// One of several patterns as reported.
struct PatternReport {
  std::string path;
  ImageSize size;
  std::size_t hitCount = 0;  // listed in the report
  std::optional<DistinctCount> distinct;
};

// What spoiled the measurements, as far as the system showed it (measured
// with the statistics only).
struct NoiseReport {
  std::vector<std::string> warnings;  // before the runs and during them
  double othersBusyPercent = 0;       // of the processors used, meanwhile
  double stealPercent = 0;
};

struct RunReport {
  const BenchmarkSettings* settings = nullptr;
  ScreenSource source;
  Zone zone;  // resolved
  ImageSize screen, pattern;
  std::size_t hitCount = 0;               // listed in the report
  std::optional<DistinctCount> distinct;  // with --distinct
  // Every pattern, the first of them the one above, in the order given.
  std::vector<PatternReport> patterns;
  std::vector<RunSample> samples;  // in run order, warm-ups included
  // In the order of EnginesOf, for each pattern in turn.
  std::vector<EngineStatistics> engines;
  std::optional<EngineRatio> ratio;  // with both engines
  MachineDescription machine;
  BuildDescription build;
  std::int64_t peakResidentBytes = 0;  // of the process, when reported
  std::optional<NoiseReport> noise;
  // With --json or --compare: the machine's speed at the start and the end.
  std::optional<SessionProbe> probe;
  int stopSignal = 0;         // a signal that stopped the runs early, or 0
  std::optional<RunEnd> end;  // a failure that ended the runs early
  // With --compare: each engine's comparison, in the order of `engines`.
  std::vector<Comparison> comparisons;
};

// Computes the statistics of `report.samples` into `report.engines` and,
// with both engines, `report.ratio`.
void ComputeStatistics(RunReport& report);

// Returns `milliseconds` with three decimals.
std::string FormatMilliseconds(double milliseconds);

// Returns a nanosecond count in milliseconds, fractions kept.
double FractionalMilliseconds(double nanoseconds);

}  // namespace tarvex
