// The measured runs of a benchmark and their statistics.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "search/zone_search.h"

namespace tarvex {

// One run of the timed sequence: load the screen, load the pattern, search.
struct RunSample {
  ScanEngine engine = ScanEngine::kVector;
  bool warmup = false;
  std::int64_t screenLoadNanoseconds = 0;
  std::int64_t patternLoadNanoseconds = 0;
  std::int64_t searchNanoseconds = 0;
  BandTimes bands;

  std::int64_t TotalNanoseconds() const {
    return screenLoadNanoseconds + patternLoadNanoseconds + searchNanoseconds;
  }
};

// Minimum, median, mean, maximum and sample standard deviation, in
// milliseconds with the nanoseconds kept.
struct PhaseStatistics {
  double minimum = 0;
  double median = 0;
  double mean = 0;
  double maximum = 0;
  double deviation = 0;  // 0 for a single sample
};

// Returns the statistics of `nanoseconds` (at least one sample).
PhaseStatistics StatisticsOf(std::vector<std::int64_t> nanoseconds);

// The statistics of one engine's timed runs, phase by phase, and its first
// run in the process (cold, a warm-up when there were warm-ups).
struct EngineStatistics {
  ScanEngine engine = ScanEngine::kVector;
  int timedRuns = 0;
  PhaseStatistics screenLoad, patternLoad, search, total;
  RunSample cold;
};

// Returns the statistics of `engine`'s samples among `samples`, in run order.
EngineStatistics StatisticsFor(const std::vector<RunSample>& samples,
                               ScanEngine engine);

// The reference scan's search time against the vector scan's: the ratio of
// the medians, and the least and greatest ratio of runs that followed each
// other (the i-th timed run of each engine).
struct EngineRatio {
  double median = 0;
  double pairMinimum = 0;
  double pairMaximum = 0;
};
EngineRatio RatioOfEngines(const std::vector<RunSample>& samples);

// The name of an engine as the options and reports spell it.
const char* EngineName(ScanEngine engine);

// Returns `milliseconds` with three decimals.
std::string FormatMilliseconds(double milliseconds);

// Writes the statistics block of one engine: a heading, one line a phase,
// the cold run.
void WriteStatistics(const EngineStatistics& statistics, int warmupRuns,
                     const std::string& instructionSet, int processorCount,
                     std::ostream& out);

// Writes the line comparing the two engines.
void WriteRatio(const EngineRatio& ratio, std::ostream& out);

}  // namespace tarvex
