#include "driver/run_report.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <string_view>

namespace tarvex {

const std::array<Phase, 4> kPhases = {{
    {"screen load", "screenLoad", "screenLoadNs",
     [](const RunSample& s) { return s.screenLoadNanoseconds; }},
    {"pattern load", "patternLoad", "patternLoadNs",
     [](const RunSample& s) { return s.patternLoadNanoseconds; }},
    {"processing", "search", "searchNs",
     [](const RunSample& s) { return s.searchNanoseconds; }},
    {"total", "total", "totalNs",
     [](const RunSample& s) { return s.TotalNanoseconds(); }},
}};

namespace {

double Minimum(const std::vector<double>& sorted) {
  return FractionalMilliseconds(sorted.front());
}

double Maximum(const std::vector<double>& sorted) {
  return FractionalMilliseconds(sorted.back());
}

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

double StandardDeviation(const std::vector<double>& sorted) {
  if (sorted.size() < 2) return 0;
  const double mean = MeanNanoseconds(sorted);
  double squares = 0;
  for (const double value : sorted) squares += (value - mean) * (value - mean);
  return FractionalMilliseconds(
      std::sqrt(squares / static_cast<double>(sorted.size() - 1)));
}

}  // namespace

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
  if (nanoseconds.empty()) return values;
  std::vector<double> sorted(nanoseconds.begin(), nanoseconds.end());
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t n = 0; n < kStatistics.size(); ++n) {
    values[n] = kStatistics[n].compute(sorted);
  }
  return values;
}

namespace {

// Timed samples of one engine, in run order.
std::vector<const RunSample*> TimedSamples(
    const std::vector<RunSample>& samples, ScanEngine engine) {
  std::vector<const RunSample*> timed;
  for (const RunSample& sample : samples) {
    if (!sample.warmup && sample.engine == engine) timed.push_back(&sample);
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
                               ScanEngine engine) {
  EngineStatistics statistics;
  statistics.engine = engine;
  const std::vector<const RunSample*> timed = TimedSamples(samples, engine);
  statistics.timedRuns = static_cast<int>(timed.size());
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    statistics.phases[n] = StatisticsOf(PhaseOf(timed, kPhases[n]));
  }
  const auto cold =
      std::find_if(samples.begin(), samples.end(),
                   [engine](const RunSample& s) { return s.engine == engine; });
  if (cold != samples.end()) statistics.cold = *cold;
  return statistics;
}

// Returns the position of the entry whose key is `key` in `list`.
template <typename List>
std::size_t IndexOf(const List& list, std::string_view key) {
  return static_cast<std::size_t>(
      std::find_if(list.begin(), list.end(),
                   [key](const auto& entry) { return entry.key == key; }) -
      list.begin());
}

EngineRatio RatioOfEngines(const RunReport& report) {
  const std::size_t searchPhase = IndexOf(kPhases, "search");
  const std::size_t median = IndexOf(kStatistics, "medianMs");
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
  const std::vector<const RunSample*> vector =
      TimedSamples(report.samples, ScanEngine::kVector);
  const std::vector<const RunSample*> reference =
      TimedSamples(report.samples, ScanEngine::kReference);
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

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
      }
    }
  }
  return "unknown";
}

std::string Kernel() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + " " + names.release;
}

}  // namespace

MachineDescription DescribeMachine() {
  MachineDescription machine;
  machine.processorModel = ProcessorModel();
  machine.kernel = Kernel();
  machine.logicalProcessors = LogicalProcessorCount();
  machine.bandTasks = BandTaskCount(machine.logicalProcessors);
  machine.instructionSet = InstructionSetName();
  return machine;
}

void ComputeStatistics(RunReport& report) {
  report.engines.clear();
  for (const ScanEngine engine : EnginesOf(*report.settings)) {
    report.engines.push_back(StatisticsFor(report.samples, engine));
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
