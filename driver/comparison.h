// Comparing this run's samples with a saved baseline: the change of the
// median with a bootstrap confidence interval, a Mann-Whitney U test, and a
// verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/machine_probe.h"

namespace tarvex {

// Returns the median of `values`, 0 for none.
double MedianOf(std::vector<double> values);

// The Mann-Whitney U test of two samples: U of the first (pairs in which
// its value is the larger, ties counting half) and the two-sided p-value,
// exact when both have at most 8 values and there are no ties, else from
// the normal approximation with tie and continuity corrections.
struct UTest {
  double u = 0;
  double p = 1;
};
UTest MannWhitneyU(const std::vector<double>& first,
                   const std::vector<double>& second);

// The change from the median of `baseline` to the median of `current`, in
// percent (not a number, as its interval, when the baseline's median is 0),
// and its 95 % confidence interval from `resamples` bootstrap
// resamples of both, drawn with a fixed seed so that the same samples give
// the same interval.
struct MedianChange {
  double percent = 0;
  double low = 0;
  double high = 0;
};
MedianChange ChangeOfMedian(const std::vector<double>& baseline,
                            const std::vector<double>& current,
                            int resamples = 2000);

// "faster", "slower" or "no change": a change counts when the U test finds
// it (p below 0.05) and its whole interval lies beyond `noisePercent` on
// one side; from a median of 0, when the U test finds it.
const char* Verdict(const MedianChange& change, const UTest& test,
                    double noisePercent);

// The verdict of a comparison between sessions: Verdict beyond
// `noisePercent`, but "no change (within the drift between sessions)" where
// the change would count beyond the noise alone and does not beyond the
// noise and the drift's allowance too.
inline constexpr const char* kWithinDrift =
    "no change (within the drift between sessions)";
const char* VerdictAcrossSessions(const MedianChange& change, const UTest& test,
                                  double noisePercent,
                                  const std::optional<MachineDrift>& drift);

// One phase compared.
struct PhaseComparison {
  std::string phase;  // "processing"
  std::string key;    // "search", as the JSON names it
  double baselineMedianMs = 0;
  double currentMedianMs = 0;
  MedianChange change;
  UTest test;
  const char* verdict = "no change";
};

// One engine's timed samples in a baseline, phase by phase (by kPhases).
struct BaselineEngine {
  std::string name;  // "vector"
  std::vector<std::vector<std::int64_t>> phaseNanoseconds;
};

// A saved --json file as a baseline: the timed samples of each engine of its
// first pattern, in its order, and what the run was.
struct Baseline {
  std::vector<BaselineEngine> engines;  // at least one, with a timed run
  std::optional<SessionProbe> probe;    // its session's machine probe
  std::string screen, pattern, processorModel;
  std::int64_t hitCount = 0;
  int logicalProcessors = 0;
  double accuracy = 0;
  int colorDeviation = 0;
  int maxFoundCount = 0;
  std::vector<int> zone;
};

// The largest baseline file read: what --n 1000000 writes fits.
inline constexpr std::int64_t kMostBaselineBytes = std::int64_t{256} << 20;

// The bootstrap of ChangeOfMedian resamples at most this many values of
// each sample, spread evenly over its order.
inline constexpr std::size_t kMostBootstrapValues = 10000;

// Reads `path`, a regular file of at most kMostBaselineBytes; throws
// std::runtime_error with the reason when it is no --json result of this
// program, or holds a value outside the range its schema gives.
Baseline ReadBaseline(const std::string& path);

// One engine of this run against one of a baseline, phase by phase (wall
// times), with what differs between the two runs besides their times.
struct Comparison {
  std::string baselinePath;
  std::string baselineEngine, currentEngine;
  double noisePercent = 2;
  // Where both sessions probed the machine: how far it moved, which no
  // verdict may take for a change.
  std::optional<MachineDrift> drift;
  std::vector<PhaseComparison> phases;
  std::vector<std::string> warnings;
};

}  // namespace tarvex
