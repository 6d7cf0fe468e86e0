/*
 * Reduces the samples of repeated runs to figures for each pattern and engine. ComputeStatistics
 * drives it: StatisticsFor picks the timed samples, turns a phase into a list of nanoseconds and
 * passes it to StatisticsOf and OutliersOf. RatioOfEngines reads the finished medians, so it runs
 * after that loop. Result arrays share their indexes with the tables kStatistics, kPhases,
 * kUsagePhases and kUsageFigures, and times become milliseconds only inside the statistic
 * functions.
 */
#include "driver/run_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <string_view>

namespace tarvex {

namespace {

// Like the other functions of kStatistics, needs a list that is not empty; StatisticsOf sees to
// that and to the sorting.
double Minimum(const std::vector<double>& sorted) {
  return FractionalMilliseconds(sorted.front());
}

double Maximum(const std::vector<double>& sorted) {
  return FractionalMilliseconds(sorted.back());
}

// An even count averages the two middle values: 2, 4, 6 and 10 ms give 5 ms.
double Median(const std::vector<double>& sorted) {
  const std::size_t count = sorted.size();
  return FractionalMilliseconds(
      count % 2 == 1 ? sorted[count / 2]
                     : (sorted[count / 2 - 1] + sorted[count / 2]) / 2);
}

double MeanNanoseconds(const std::vector<double>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) /
         static_cast<double>(values.size());
}

double Mean(const std::vector<double>& sorted) {
  return FractionalMilliseconds(MeanNanoseconds(sorted));
}

// Divides by one less than the count, which a single value would make zero. For 2, 4 and 6 ms the
// squares sum to 8, and the root of 8 / 2 is 2 ms.
double StandardDeviation(const std::vector<double>& sorted) {
  if (sorted.size() < 2) return 0;
  const double mean = MeanNanoseconds(sorted);
  double squares = 0;
  for (const double value : sorted) squares += (value - mean) * (value - mean);
  return FractionalMilliseconds(
      std::sqrt(squares / static_cast<double>(sorted.size() - 1)));
}

}  // namespace

// The order fixes the positions in PhaseStatistics. Code that needs one figure finds it by its
// key, so entries may move, but a renamed key must change at its lookups too.
const std::array<Statistic, 5> kStatistics = {{
    {"min", "minMs", Minimum},
    {"median", "medianMs", Median},
    {"mean", "meanMs", Mean},
    {"max", "maxMs", Maximum},
    {"stddev", "stddevMs", StandardDeviation},
}};

double FractionalMilliseconds(double nanoseconds) { return nanoseconds / 1e6; }

PhaseStatistics StatisticsOf(const std::vector<std::int64_t>& nanoseconds) {
  PhaseStatistics values{};
  // Without values the figures are all 0, which is what an engine without timed runs reports.
  if (nanoseconds.empty()) return values;
  std::vector<double> sorted(nanoseconds.begin(), nanoseconds.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t n = 0; n < kStatistics.size(); ++n) {
    values[n] = kStatistics[n].compute(sorted);
  }
  return values;
}

namespace {

// Returns the position of the entry whose key is `key` in `list`.
template <typename List>
std::size_t IndexOf(const List& list, std::string_view key) {
  // A key that is not found gives the list's size, which callers use as an index unchecked, so the
  // key must exist.
  return static_cast<std::size_t>(
      std::find_if(list.begin(), list.end(),
                   [key](const auto& entry) { return entry.key == key; }) -
      list.begin());
}

// The value at `quantile` of sorted `values`, interpolated.
double Quantile(const std::vector<double>& values, double quantile) {
  // Values must not be empty, or the size less one would wrap around. The 0.25 quantile of 10, 20,
  // 30 and 40 lies at 0.75, between the first two: 10 + 10 * 0.75 = 17.5.
  const double at = quantile * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] +
         (values[above] - values[below]) * (at - static_cast<double>(below));
}

// Timed samples of one engine and pattern, in run order.
std::vector<const RunSample*> TimedSamples(
    const std::vector<RunSample>& samples, ScanEngine engine, int pattern) {
  std::vector<const RunSample*> timed;
  for (const RunSample& sample : samples) {
    if (!sample.warmup && sample.engine == engine &&
        sample.pattern == pattern) {
      // Points into the caller's vector, so the result holds only while that vector is unchanged.
      timed.push_back(&sample);
    }
  }
  return timed;
}

std::vector<std::int64_t> PhaseOf(const std::vector<const RunSample*>& samples,
                                  const Phase& phase) {
  std::vector<std::int64_t> values;
  values.reserve(samples.size());
  for (const RunSample* sample : samples) {
    values.push_back(phase.nanoseconds(*sample));
  }
  return values;
}

EngineStatistics StatisticsFor(const std::vector<RunSample>& samples,
                               ScanEngine engine, int pattern) {
  EngineStatistics statistics;
  statistics.engine = engine;
  statistics.pattern = pattern;
  const std::vector<const RunSample*> timed =
      TimedSamples(samples, engine, pattern);
  statistics.timedRuns = static_cast<int>(timed.size());
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    const std::vector<std::int64_t> values = PhaseOf(timed, kPhases[n]);
    statistics.phases[n] = StatisticsOf(values);
    statistics.outliers[n] = OutliersOf(values);
  }
  for (std::size_t n = 0; n < kUsagePhases.size(); ++n) {
    for (std::size_t f = 0; f < kUsageFigures.size(); ++f) {
      std::vector<std::int64_t> values;
      for (const RunSample* sample : timed) {
        values.push_back(
            kUsageFigures[f].value(sample->*kUsagePhases[n].usage));
      }
      // With no values there is no middle element to read. Otherwise the median is a value that
      // was measured, the third smallest of four, not an average as in Median.
      if (values.empty()) continue;
      std::nth_element(values.begin(), values.begin() + values.size() / 2,
                       values.end());
      statistics.usageMedians[n][f] = values[values.size() / 2];
    }
  }
  const std::size_t median = IndexOf(kStatistics, "medianMs");
  const double searchWall =
      statistics.phases[IndexOf(kPhases, "search")][median];
  // Guards the division when nothing was timed. A CPU median of 40 ms over a wall median of 10 ms
  // gives 4.
  if (searchWall > 0) {
    statistics.searchCpuOverWall =
        statistics.phases[IndexOf(kPhases, "searchCpu")][median] / searchWall;
  }
  // Without warm-ups the engine's first run is timed, and cold.
  const auto ofThese = [engine, pattern](const RunSample& s) {
    return s.engine == engine && s.pattern == pattern;
  };
  const auto first = std::find_if(samples.begin(), samples.end(), ofThese);
  // Three timed runs leave at least two to compare with. As the first sample is no warm-up, it is
  // timed[0], which the loop skips.
  if (timed.size() >= 3 && first != samples.end() && !first->warmup) {
    std::vector<std::int64_t> rest;
    for (std::size_t n = 1; n < timed.size(); ++n) {
      rest.push_back(timed[n]->searchNanoseconds);
    }
    // Back to nanoseconds, the unit of the sample: a first search of 25 ms is slow against a
    // median of 12 ms, as 25 exceeds 24.
    const double restMedianNanoseconds = StatisticsOf(rest)[median] * 1e6;
    statistics.coldRunSlow = static_cast<double>(first->searchNanoseconds) >
                             2 * restMedianNanoseconds;
  }
  // Set even when the first sample is a warm-up, unlike the check above.
  if (first != samples.end()) statistics.cold = *first;
  return statistics;
}

EngineRatio RatioOfEngines(const RunReport& report) {
  const std::size_t searchPhase = IndexOf(kPhases, "search");
  const std::size_t median = IndexOf(kStatistics, "medianMs");
  // Takes the engine's first entry, which is that of pattern 0 because ComputeStatistics appends
  // pattern by pattern; the pairs below use the same pattern.
  const auto search = [&](ScanEngine engine) {
    for (const EngineStatistics& statistics : report.engines) {
      if (statistics.engine == engine) {
        return statistics.phases[searchPhase][median];
      }
    }
    return 0.0;
  };
  EngineRatio ratio;
  // A search is never measured shorter than a nanosecond, as in the pairs.
  ratio.median = search(ScanEngine::kReference) /
                 std::max(search(ScanEngine::kVector), 1e-6);
  // Of several patterns, the first's runs.
  const std::vector<const RunSample*> vector =
      TimedSamples(report.samples, ScanEngine::kVector, 0);
  const std::vector<const RunSample*> reference =
      TimedSamples(report.samples, ScanEngine::kReference, 0);
  // The nth timed runs of both engines form a pair, and surplus runs of one are ignored. A
  // reference of 30 ms against a vector of 10 ms gives 3.
  const std::size_t pairs = std::min(vector.size(), reference.size());
  for (std::size_t n = 0; n < pairs; ++n) {
    const double pair = static_cast<double>(reference[n]->searchNanoseconds) /
                        static_cast<double>(std::max<std::int64_t>(
                            vector[n]->searchNanoseconds, 1));
    ratio.pairMinimum = n == 0 ? pair : std::min(ratio.pairMinimum, pair);
    ratio.pairMaximum = n == 0 ? pair : std::max(ratio.pairMaximum, pair);
  }
  return ratio;
}

}  // namespace

Outliers OutliersOf(const std::vector<std::int64_t>& nanoseconds) {
  Outliers outliers;
  if (nanoseconds.size() < 3) return outliers;
  std::vector<double> sorted(nanoseconds.begin(), nanoseconds.end());
  std::sort(sorted.begin(), sorted.end());
  const double median = Quantile(sorted, 0.5);
  std::vector<double> deviations;
  for (const double value : sorted) {
    deviations.push_back(std::abs(value - median));
  }
  std::sort(deviations.begin(), deviations.end());
  const double mad = Quantile(deviations, 0.5);
  const double q1 = Quantile(sorted, 0.25);
  const double q3 = Quantile(sorted, 0.75);
  const double iqr = q3 - q1;
  for (const double value : sorted) {
    // More than half the values being equal makes mad 0, and the test is then skipped. This count
    // is separate, so a value can also be mild or severe.
    if (mad > 0 && std::abs(value - median) / mad > 14.826) {
      ++outliers.modifiedZ;
    }
    // For 10, 11, 12, 13 and 30 the quartiles are 11 and 13, so iqr is 2; 30 lies 17 beyond, more
    // than 6, and is severe. Testing severe first counts a value once. With an iqr of 0, whatever
    // lies outside the quartiles is severe.
    const double beyond = value < q1 ? q1 - value : value > q3 ? value - q3 : 0;
    if (beyond > 3 * iqr) {
      ++outliers.severe;
    } else if (beyond > 1.5 * iqr) {
      ++outliers.mild;
    }
  }
  return outliers;
}

void ComputeStatistics(RunReport& report) {
  // Cleared here, as the ratio is below, so that computing again on the same report does not add
  // to old results.
  report.engines.clear();
  // An empty list of pattern paths still counts as one pattern, number 0.
  const int patterns = std::max<int>(
      static_cast<int>(report.settings->patternFilePaths.size()), 1);
  for (int pattern = 0; pattern < patterns; ++pattern) {
    for (const ScanEngine engine : EnginesOf(*report.settings)) {
      report.engines.push_back(StatisticsFor(report.samples, engine, pattern));
    }
  }
  report.ratio.reset();
  if (report.settings->bothEngines) report.ratio = RatioOfEngines(report);
}

std::string FormatMilliseconds(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", milliseconds);
  return text;
}

}  // namespace tarvex
