/*
 * Reduces the raw timings of benchmark runs to statistics for one engine and a ratio between two,
 * and prints both as text. Samples are filtered to one engine's timed runs, one phase's
 * nanoseconds are pulled out of them, and only the reduced figures are turned into milliseconds.
 * The cold run and the run pairs depend on position, so the samples must arrive in run order. No
 * state is kept between calls: the writers format results that were computed beforehand.
 */
#include "driver/run_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

namespace tarvex {
namespace {

// Dividing as a double keeps the fraction: 1234567 ns becomes 1.234567 ms.
double Milliseconds(double nanoseconds) { return nanoseconds / 1e6; }

// The phase is a plain function pointer, so callers can pass a lambda only if it captures nothing.
// Values keep the order of the samples.
std::vector<std::int64_t> PhaseOf(const std::vector<RunSample>& samples,
                                  std::int64_t (*phase)(const RunSample&)) {
  std::vector<std::int64_t> values;
  for (const RunSample& sample : samples) values.push_back(phase(sample));
  return values;
}

// Timed samples of one engine, in run order.
std::vector<RunSample> TimedSamples(const std::vector<RunSample>& samples,
                                    ScanEngine engine) {
  std::vector<RunSample> timed;
  for (const RunSample& sample : samples) {
    // Warm-ups are dropped here, so they reach neither the statistics nor the run pairs.
    if (!sample.warmup && sample.engine == engine) timed.push_back(sample);
  }
  return timed;
}

// "  17.123" right-aligned in a column.
std::string Column(double milliseconds) {
  // Ten is a minimum width: a longer number widens its column rather than losing digits.
  char text[32];
  std::snprintf(text, sizeof text, "%10.3f", milliseconds);
  return text;
}

}  // namespace

// Takes its own copy because it sorts, which leaves the caller's run order untouched. An empty
// list gives all zeros.
PhaseStatistics StatisticsOf(std::vector<std::int64_t> nanoseconds) {
  PhaseStatistics statistics;
  if (nanoseconds.empty()) return statistics;
  std::sort(nanoseconds.begin(), nanoseconds.end());
  const std::size_t count = nanoseconds.size();
  statistics.minimum = Milliseconds(static_cast<double>(nanoseconds.front()));
  statistics.maximum = Milliseconds(static_cast<double>(nanoseconds.back()));
  // An even count has no middle element, so the two around the centre are averaged: for 10, 20,
  // 30, 40 the indexes are 1 and 2, giving 25. Converting before adding keeps the sum out of
  // integer overflow.
  const double middle = count % 2 == 1
                            ? static_cast<double>(nanoseconds[count / 2])
                            : (static_cast<double>(nanoseconds[count / 2 - 1]) +
                               static_cast<double>(nanoseconds[count / 2])) /
                                  2;
  statistics.median = Milliseconds(middle);
  // The 0.0 start makes the accumulation run in double; an integer 0 would sum in int.
  const double sum =
      std::accumulate(nanoseconds.begin(), nanoseconds.end(), 0.0);
  const double mean = sum / static_cast<double>(count);
  statistics.mean = Milliseconds(mean);
  // One sample would divide by zero here, so its deviation stays 0. For 2 ms and 4 ms the mean is
  // 3, the squares add up to 2, and the root of 2 / 1 gives 1.414 ms.
  if (count > 1) {
    double squares = 0;
    for (const std::int64_t value : nanoseconds) {
      const double difference = static_cast<double>(value) - mean;
      squares += difference * difference;
    }
    statistics.deviation =
        Milliseconds(std::sqrt(squares / static_cast<double>(count - 1)));
  }
  return statistics;
}

EngineStatistics StatisticsFor(const std::vector<RunSample>& samples,
                               ScanEngine engine) {
  EngineStatistics statistics;
  statistics.engine = engine;
  const std::vector<RunSample> timed = TimedSamples(samples, engine);
  statistics.timedRuns = static_cast<int>(timed.size());
  statistics.screenLoad = StatisticsOf(PhaseOf(
      timed, [](const RunSample& s) { return s.screenLoadNanoseconds; }));
  statistics.patternLoad = StatisticsOf(PhaseOf(
      timed, [](const RunSample& s) { return s.patternLoadNanoseconds; }));
  statistics.search = StatisticsOf(
      PhaseOf(timed, [](const RunSample& s) { return s.searchNanoseconds; }));
  statistics.total = StatisticsOf(
      PhaseOf(timed, [](const RunSample& s) { return s.TotalNanoseconds(); }));
  // Searches the unfiltered samples, so a warm-up can be the cold run. When the engine has no
  // sample, the default one with zero times remains.
  for (const RunSample& sample : samples) {
    if (sample.engine == engine) {
      statistics.cold = sample;
      break;
    }
  }
  return statistics;
}

EngineRatio RatioOfEngines(const std::vector<RunSample>& samples) {
  const std::vector<RunSample> vector =
      TimedSamples(samples, ScanEngine::kVector);
  const std::vector<RunSample> reference =
      TimedSamples(samples, ScanEngine::kReference);
  EngineRatio ratio;
  const PhaseStatistics vectorSearch = StatisticsOf(
      PhaseOf(vector, [](const RunSample& s) { return s.searchNanoseconds; }));
  const PhaseStatistics referenceSearch = StatisticsOf(PhaseOf(
      reference, [](const RunSample& s) { return s.searchNanoseconds; }));
  // Above 1 means the vector scan was faster: medians of 30 ms and 10 ms give 3.
  ratio.median = referenceSearch.median / vectorSearch.median;
  // Runs are paired by position among the timed ones; those beyond the shorter list have no
  // partner and are left out.
  const std::size_t pairs = std::min(vector.size(), reference.size());
  for (std::size_t n = 0; n < pairs; ++n) {
    // A vector time of 0 ns counts as 1 ns, which keeps the division finite.
    const double pair = static_cast<double>(reference[n].searchNanoseconds) /
                        static_cast<double>(std::max<std::int64_t>(
                            vector[n].searchNanoseconds, 1));
    // The first pair sets both bounds. Starting from the default 0 would leave the minimum at 0
    // for good.
    ratio.pairMinimum = n == 0 ? pair : std::min(ratio.pairMinimum, pair);
    ratio.pairMaximum = n == 0 ? pair : std::max(ratio.pairMaximum, pair);
  }
  return ratio;
}

const char* EngineName(ScanEngine engine) {
  return engine == ScanEngine::kVector ? "vector" : "reference";
}

std::string FormatMilliseconds(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", milliseconds);
  return text;
}

void WriteStatistics(const EngineStatistics& statistics, int warmupRuns,
                     const std::string& instructionSet, int processorCount,
                     std::ostream& out) {
  out << "Statistics of " << statistics.timedRuns << " timed runs after "
      << warmupRuns << " warm-up runs, " << EngineName(statistics.engine)
      << " scan";
  if (!instructionSet.empty()) out << " (" << instructionSet << ")";
  // One band task fewer than processors, held at 0 when the count is 0 or 1.
  out << ", " << processorCount << " processors, "
      << std::max(processorCount - 1, 0) << " band tasks [ms]:" << std::endl;
  out << "\tphase                    min    median      mean       max    "
         "stddev"
      << std::endl;
  const auto line = [&out](const char* name, const PhaseStatistics& phase) {
    out << "\t" << name << Column(phase.minimum) << Column(phase.median)
        << Column(phase.mean) << Column(phase.maximum)
        << Column(phase.deviation) << std::endl;
  };
  // Each name is padded by hand to 14 characters, since the lambda adds no padding; a new phase
  // name needs the same width to keep the numbers aligned.
  line("screen load   ", statistics.screenLoad);
  line("pattern load  ", statistics.patternLoad);
  line("processing    ", statistics.search);
  line("total         ", statistics.total);
  const RunSample& cold = statistics.cold;
  const auto ms = [](std::int64_t nanoseconds) {
    return FormatMilliseconds(Milliseconds(static_cast<double>(nanoseconds)));
  };
  out << "\tfirst run of the process (cold): screen load "
      << ms(cold.screenLoadNanoseconds) << ", pattern load "
      << ms(cold.patternLoadNanoseconds) << ", processing "
      << ms(cold.searchNanoseconds) << ", total " << ms(cold.TotalNanoseconds())
      << std::endl;
}

void WriteRatio(const EngineRatio& ratio, std::ostream& out) {
  out << "Processing time, reference scan / vector scan: "
      << FormatMilliseconds(ratio.median) << "x the median (run pairs "
      << FormatMilliseconds(ratio.pairMinimum) << "x to "
      << FormatMilliseconds(ratio.pairMaximum) << "x)" << std::endl;
}

}  // namespace tarvex
