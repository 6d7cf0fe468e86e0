/*
 * Reduces the timing samples of a benchmark run to statistics and outlier counts for each engine,
 * adds a ratio between two engines, and gathers facts about the machine and the build. Two
 * constant tables, of phases and of statistics, pair names and keys with the functions that yield
 * the numbers; results are stored in table order and looked up by key. Samples and settings must
 * be in place before the statistics are computed. Samples hold nanoseconds, statistics
 * milliseconds. Machine facts that cannot be read fall back to "unknown", zero or empty.
 */
#include "driver/run_report.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <numeric>
#include <string_view>

#include "driver/build_info.h"
#include "imaging/library_versions.h"

namespace tarvex {

// The order here is the index order of the phase arrays in EngineStatistics and the order of the
// written columns. The second string is the key that code below looks up, so "search" and
// "searchCpu" must stay.
const std::array<Phase, 7> kPhases = {{
    {"screen load", "screenLoad", "screenLoadNs",
     [](const RunSample& s) { return s.screenLoadNanoseconds; }, false},
    {"pattern load", "patternLoad", "patternLoadNs",
     [](const RunSample& s) { return s.patternLoadNanoseconds; }, false},
    {"processing", "search", "searchNs",
     [](const RunSample& s) { return s.searchNanoseconds; }, false},
    {"total", "total", "totalNs",
     [](const RunSample& s) { return s.TotalNanoseconds(); }, false},
    {"screen CPU", "screenLoadCpu", "screenLoadCpuNs",
     [](const RunSample& s) { return s.screenLoadCpuNanoseconds; }, true},
    {"pattern CPU", "patternLoadCpu", "patternLoadCpuNs",
     [](const RunSample& s) { return s.patternLoadCpuNanoseconds; }, true},
    {"processing CPU", "searchCpu", "searchCpuNs",
     [](const RunSample& s) { return s.searchCpuNanoseconds; }, true},
}};

namespace {

// Like the other functions of the statistics table, needs a non-empty list, which StatisticsOf()
// ensures; this one, Maximum() and Median() also rely on ascending order.
double Minimum(const std::vector<double>& sorted) {
  return FractionalMilliseconds(sorted.front());
}

double Maximum(const std::vector<double>& sorted) {
  return FractionalMilliseconds(sorted.back());
}

double Median(const std::vector<double>& sorted) {
  const std::size_t count = sorted.size();
  // An even count takes the middle of the two central values: 1, 2, 3 and 10 ms give 2.5 ms.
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
  // The sum of squares is divided by the count less one, which a single value would make zero. 1,
  // 2 and 3 ms give a deviation of 1 ms.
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
  // No samples give all zeros, so a zero median may also mean that nothing was timed.
  if (nanoseconds.empty()) return values;
  // Sorted once here and passed to each table function, whatever order the caller's values are in.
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
  // An absent key gives the list's size, which is no valid index, so callers pass keys that are in
  // the table.
  return static_cast<std::size_t>(
      std::find_if(list.begin(), list.end(),
                   [key](const auto& entry) { return entry.key == key; }) -
      list.begin());
}

// The value at `quantile` of sorted `values`, interpolated.
double Quantile(const std::vector<double>& values, double quantile) {
  // For 10, 20, 30 and 40 at quantile 0.25 the position is 0.75, three quarters of the way from 10
  // to 20, so the result is 17.5. The list must not be empty, as the size less one would wrap
  // around.
  const double at = quantile * static_cast<double>(values.size() - 1);
  const std::size_t below = static_cast<std::size_t>(at);
  // Kept inside the list for quantile 1, where there is no value above the last.
  const std::size_t above = std::min(below + 1, values.size() - 1);
  return values[below] +
         (values[above] - values[below]) * (at - static_cast<double>(below));
}

// Timed samples of one engine, in run order.
std::vector<const RunSample*> TimedSamples(
    const std::vector<RunSample>& samples, ScanEngine engine) {
  // The pointers lead into `samples` and hold just as long as that vector is not changed.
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
    const std::vector<std::int64_t> values = PhaseOf(timed, kPhases[n]);
    statistics.phases[n] = StatisticsOf(values);
    statistics.outliers[n] = OutliersOf(values);
  }
  const std::size_t median = IndexOf(kStatistics, "medianMs");
  const double searchWall =
      statistics.phases[IndexOf(kPhases, "search")][median];
  // Without timed runs the median is 0 and the field keeps its default. A CPU median of 40 ms over
  // a wall median of 10 ms gives 4, about four processors at work.
  if (searchWall > 0) {
    statistics.searchCpuOverWall =
        statistics.phases[IndexOf(kPhases, "searchCpu")][median] / searchWall;
  }
  // Without warm-ups the engine's first run is timed, and cold.
  const auto first =
      std::find_if(samples.begin(), samples.end(),
                   [engine](const RunSample& s) { return s.engine == engine; });
  // When the first sample is no warm-up it is also timed[0], so the loop below leaves it out by
  // starting at 1. Three timed runs leave at least two to compare it with.
  if (timed.size() >= 3 && first != samples.end() && !first->warmup) {
    std::vector<std::int64_t> rest;
    for (std::size_t n = 1; n < timed.size(); ++n) {
      rest.push_back(timed[n]->searchNanoseconds);
    }
    // StatisticsOf() returns milliseconds, hence the factor back to nanoseconds. If the rest have
    // a median of 10 ms, a first run of 25 ms counts as slow and one of 20 ms does not.
    const double restMedianNanoseconds = StatisticsOf(rest)[median] * 1e6;
    statistics.coldRunSlow = static_cast<double>(first->searchNanoseconds) >
                             2 * restMedianNanoseconds;
  }
  const auto cold =
      std::find_if(samples.begin(), samples.end(),
                   [engine](const RunSample& s) { return s.engine == engine; });
  // The engine's first sample, whether warm-up or timed.
  if (cold != samples.end()) statistics.cold = *cold;
  return statistics;
}

// Reads the medians from report.engines, so the statistics of each engine must be there first.
EngineRatio RatioOfEngines(const RunReport& report) {
  const std::size_t searchPhase = IndexOf(kPhases, "search");
  const std::size_t median = IndexOf(kStatistics, "medianMs");
  const auto search = [&](ScanEngine engine) {
    for (const EngineStatistics& statistics : report.engines) {
      if (statistics.engine == engine) {
        return statistics.phases[searchPhase][median];
      }
    }
    // An engine without statistics counts as 0 ms.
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
  // Pairs the n-th timed runs of both engines; when one has more, as after an interrupted run, its
  // surplus is left out.
  const std::size_t pairs = std::min(vector.size(), reference.size());
  for (std::size_t n = 0; n < pairs; ++n) {
    const double pair = static_cast<double>(reference[n]->searchNanoseconds) /
                        static_cast<double>(std::max<std::int64_t>(
                            vector[n]->searchNanoseconds, 1));
    // The first pair sets both bounds, so the defaults never take part in the comparison.
    ratio.pairMinimum = n == 0 ? pair : std::min(ratio.pairMinimum, pair);
    ratio.pairMaximum = n == 0 ? pair : std::max(ratio.pairMaximum, pair);
  }
  return ratio;
}

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // rfind() from position 0 tests for a prefix. The first matching line that has a colon
    // decides, so the model is that of the first processor listed.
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

std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  const std::size_t end = text.find_last_not_of(" \t\n");
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// A file that cannot be read gives an empty string, which the callers take as the value not being
// there.
std::string FirstLineOf(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return Trimmed(line);
}

double ProcessorMegahertz() {
  // The current frequency where cpufreq reports it, else /proc/cpuinfo's.
  const std::string khz =
      FirstLineOf("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  // cpufreq reports kilohertz: 3500000 becomes 3500 MHz.
  if (!khz.empty()) return std::atof(khz.c_str()) / 1000;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("cpu MHz", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        return std::atof(line.c_str() + colon + 1);
      }
    }
  }
  return 0;
}

std::vector<std::string> Caches() {
  std::vector<std::string> caches;
  for (int index = 0; index < 8; ++index) {
    const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" +
                               std::to_string(index) + "/";
    const std::string size = FirstLineOf(folder + "size");
    // The first index without a size ends the list.
    if (size.empty()) break;
    const std::string type = FirstLineOf(folder + "type");
    // Gives entries such as "L1d 32K"; a cache that is neither data nor instruction gets no
    // letter, as in "L2 512K".
    caches.push_back("L" + FirstLineOf(folder + "level") +
                     (type == "Data"          ? "d"
                      : type == "Instruction" ? "i"
                                              : "") +
                     " " + size);
  }
  return caches;
}

}  // namespace

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r() fills the caller's buffer, where gmtime() would use one shared by the whole
  // process.
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::array<double, 3> LoadAverages() {
  std::array<double, 3> load{};
  double values[3];
  // Fewer than three averages count as none, and the zeros stay.
  if (getloadavg(values, 3) == 3) load = {values[0], values[1], values[2]};
  return load;
}

BuildDescription DescribeBuild() {
  // Clang is tested first because it defines __GNUC__ as well.
  BuildDescription build;
#if defined(__clang__)
  build.compiler = std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  build.compiler = std::string("GCC ") + __VERSION__;
#else
  build.compiler = "unknown";
#endif
  build.commit = kBuildCommit;
  build.libraries = ImageLibraryVersions();
  return build;
}

Outliers OutliersOf(const std::vector<std::int64_t>& nanoseconds) {
  Outliers outliers;
  // Fewer than three values give no useful spread, so the counts keep their defaults.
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
    // The median deviation is 0 when more than half the values are equal; the check avoids
    // dividing by it. This count is independent of the two below.
    if (mad > 0 && std::abs(value - median) / mad > 14.826) {
      ++outliers.modifiedZ;
    }
    // The distance outside the quartiles, 0 between them. With quartiles 10 and 14, 21 lies 7
    // beyond, more than 6, and is mild; 27 lies 13 beyond, more than 12, and is severe. Testing
    // severe first keeps a value from being counted as both.
    const double beyond = value < q1 ? q1 - value : value > q3 ? value - q3 : 0;
    if (beyond > 3 * iqr) {
      ++outliers.severe;
    } else if (beyond > 1.5 * iqr) {
      ++outliers.mild;
    }
  }
  return outliers;
}

// Call it as the run begins, since it takes the start time. The load averages are not filled in
// here.
MachineDescription DescribeMachine() {
  MachineDescription machine;
  machine.processorModel = ProcessorModel();
  machine.kernel = Kernel();
  machine.logicalProcessors = LogicalProcessorCount();
  machine.bandTasks = BandTaskCount(machine.logicalProcessors);
  machine.instructionSet = InstructionSetName();
  char host[256] = {};
  // gethostname() may leave a cut name unterminated; the zeroed last byte, which it is not
  // offered, ends the string.
  if (gethostname(host, sizeof host - 1) == 0) machine.hostName = host;
  machine.startedUtc = UtcNow();
  machine.processorMegahertz = ProcessorMegahertz();
  machine.caches = Caches();
  return machine;
}

void ComputeStatistics(RunReport& report) {
  // Cleared so that a second call replaces the figures instead of adding to them. The ratio comes
  // last because it reads the engines' medians.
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
