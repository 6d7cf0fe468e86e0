#include "driver/comparison.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "driver/run_sample.h"

namespace tarvex {
namespace {

// The median of `values`, which it reorders.
double MedianInPlace(std::vector<double>& values) {
  const std::size_t n = values.size();
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(n / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (n % 2 == 1) return *middle;
  return (*std::max_element(values.begin(), middle) + *middle) / 2;
}

// At most `most` values spread evenly over the order of `values`: the
// sample a bootstrap resamples when there are more. Its interval is then a
// little wider than the whole sample's would be, never narrower.
std::vector<double> Thinned(const std::vector<double>& values,
                            std::size_t most) {
  if (values.size() <= most) return values;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  std::vector<double> thinned(most);
  for (std::size_t n = 0; n < most; ++n) {
    thinned[n] = sorted[(2 * n + 1) * sorted.size() / (2 * most)];
  }
  return thinned;
}

// P(U <= u) for samples of m and n values without ties: the number of
// orderings with that U over all C(m + n, m).
double ExactAtMost(double u, int m, int n) {
  // ways[m][n][u], built up from smaller samples.
  const int most = m * n;
  // Doubles hold these counts exactly: for 8 and 8 values, the largest case MannWhitneyU passes,
  // there are 12,870 orderings in all.
  std::vector<std::vector<std::vector<double>>> ways(
      static_cast<std::size_t>(m + 1),
      std::vector<std::vector<double>>(static_cast<std::size_t>(n + 1)));
  for (int i = 0; i <= m; ++i) {
    for (int j = 0; j <= n; ++j) {
      std::vector<double>& here = ways[i][j];
      here.assign(static_cast<std::size_t>(i * j + 1), 0);
      // With one sample empty there is a single ordering, and its U is 0.
      if (i == 0 || j == 0) {
        here[0] = 1;
        continue;
      }
      // The largest value is the first sample's (adds j) or the second's.
      for (int k = 0; k <= i * j; ++k) {
        double count = 0;
        // A largest value from the first sample beats all j of the second, so the rest must supply
        // k - j. The bounds keep each index inside the smaller table. For i = j = 2 the counts
        // come out as 1, 1, 2, 1, 1.
        if (k - j >= 0 && k - j <= (i - 1) * j) count += ways[i - 1][j][k - j];
        if (k <= i * (j - 1)) count += ways[i][j - 1][k];
        here[k] = count;
      }
    }
  }
  double atMost = 0;
  double all = 0;
  for (int k = 0; k <= most; ++k) {
    all += ways[m][n][k];
    if (k <= u) atMost += ways[m][n][k];
  }
  return atMost / all;
}

}  // namespace

double MedianOf(std::vector<double> values) {
  return values.empty() ? 0 : MedianInPlace(values);
}

UTest MannWhitneyU(const std::vector<double>& first,
                   const std::vector<double>& second) {
  const std::size_t m = first.size();
  const std::size_t n = second.size();
  UTest test;
  // The untouched result has p = 1, which Verdict reads as no change.
  if (m == 0 || n == 0) return test;
  // Average ranks over both samples.
  std::vector<std::pair<double, int>> all;
  for (const double value : first) all.emplace_back(value, 0);
  for (const double value : second) all.emplace_back(value, 1);
  // Equal values are then ordered by sample, which does no harm as they share one rank.
  std::sort(all.begin(), all.end());
  double firstRanks = 0;
  double tieTerm = 0;  // sum of t^3 - t over groups of ties
  for (std::size_t i = 0; i < all.size();) {
    std::size_t j = i;
    while (j < all.size() && all[j].first == all[i].first) ++j;
    // The group covers ranks i + 1 to j. In 5, 7, 7, 9 the two sevens have i = 1 and j = 3, so
    // both get 2.5.
    const double rank =
        (static_cast<double>(i + 1) + static_cast<double>(j)) / 2;
    for (std::size_t k = i; k < j; ++k) {
      if (all[k].second == 0) firstRanks += rank;
    }
    const double t = static_cast<double>(j - i);
    // A value on its own adds 1 - 1 = 0, so tieTerm stays 0 exactly when there are no ties.
    tieTerm += t * t * t - t;
    i = j;
  }
  const double dm = static_cast<double>(m);
  const double dn = static_cast<double>(n);
  // Subtracts the smallest rank sum possible. {3, 4} against {1, 2} has ranks 3 + 4 = 7, less 3,
  // so U = 4: every pair is won.
  test.u = firstRanks - dm * (dm + 1) / 2;
  const double mean = dm * dn / 2;
  if (m <= 8 && n <= 8 && tieTerm == 0) {
    // The distribution is symmetric, so the smaller tail is doubled, and capped because a middle U
    // would pass 1. Three runs each give at least 2 / 20 = 0.1, which can't reach Verdict's 0.05;
    // four each can, with 2 / 70 = 0.029.
    const double lower = std::min(test.u, dm * dn - test.u);
    test.p = std::min(
        1.0, 2 * ExactAtMost(lower, static_cast<int>(m), static_cast<int>(n)));
    return test;
  }
  const double total = dm + dn;
  const double variance =
      dm * dn / 12 * ((total + 1) - tieTerm / (total * (total - 1)));
  // When all values are equal the tie term cancels the variance, and dividing by it would be
  // meaningless.
  if (variance <= 0) return test;
  // The half is the continuity correction; the floor of 0 gives p = 1 for a U at the mean.
  const double distance = std::max(std::abs(test.u - mean) - 0.5, 0.0);
  test.p =
      std::min(1.0, std::erfc(distance / std::sqrt(variance) / std::sqrt(2.0)));
  return test;
}

MedianChange ChangeOfMedian(const std::vector<double>& wholeBaseline,
                            const std::vector<double>& wholeCurrent,
                            int resamples) {
  MedianChange change;
  if (wholeBaseline.empty() || wholeCurrent.empty()) return change;
  // No change in percent leads from a median of 0.
  if (!(MedianOf(wholeBaseline) > 0)) {
    change.percent = change.low = change.high = NAN;
    return change;
  }
  const auto percent = [](double before, double after) {
    return before > 0 ? (after / before - 1) * 100 : 0;
  };
  change.percent = percent(MedianOf(wholeBaseline), MedianOf(wholeCurrent));
  // The cost of the resamples stays bounded however many runs were made.
  const std::vector<double> baseline =
      Thinned(wholeBaseline, kMostBootstrapValues);
  const std::vector<double> current =
      Thinned(wholeCurrent, kMostBootstrapValues);
  // A fixed seed, and indices taken as remainders rather than through a
  // distribution whose algorithm the library chooses: the same samples
  // give the same interval everywhere.
  std::mt19937_64 random(0x7a57e5);
  std::vector<double> changes;
  changes.reserve(static_cast<std::size_t>(resamples));
  std::vector<double> a(baseline.size());
  std::vector<double> b(current.size());
  for (int r = 0; r < resamples; ++r) {
    for (double& value : a) value = baseline[random() % baseline.size()];
    for (double& value : b) value = current[random() % current.size()];
    changes.push_back(percent(MedianInPlace(a), MedianInPlace(b)));
  }
  std::sort(changes.begin(), changes.end());
  const auto at = [&changes](double quantile) {
    return changes[static_cast<std::size_t>(
        quantile * static_cast<double>(changes.size() - 1) + 0.5)];
  };
  change.low = at(0.025);
  change.high = at(0.975);
  return change;
}

const char* Verdict(const MedianChange& change, const UTest& test,
                    double noisePercent) {
  // From a median of 0 only the test speaks, and only a rise can follow.
  if (std::isnan(change.percent)) return test.p < 0.05 ? "slower" : "no change";
  // The whole interval beyond the noise, on one side.
  const bool found = test.p < 0.05 &&
                     (change.low > noisePercent || change.high < -noisePercent);
  if (!found) return "no change";
  return change.percent < 0 ? "faster" : "slower";
}

const char* VerdictAcrossSessions(const MedianChange& change, const UTest& test,
                                  double noisePercent,
                                  const std::optional<MachineDrift>& drift) {
  const char* verdict = Verdict(change, test, noisePercent);
  if (!drift || std::string_view(verdict) == "no change" ||
      std::isnan(change.percent)) {
    return verdict;
  }
  // The noise and the drift compound as factors: a change must pass their
  // product, in either direction.
  const double factor = drift->AllowanceFactor(noisePercent);
  const bool slower = change.low > (factor - 1) * 100;
  const bool faster = change.high < -(1 - 1 / factor) * 100;
  if (slower) return "slower";
  if (faster) return "faster";
  return kWithinDrift;
}

namespace {

using nlohmann::json;

// The reason a baseline is refused: a value out of its schema's type or
// range.
struct BadValue {
  std::string what;
};

// Returns `value`, which must be a JSON integer in [low, high].
std::int64_t IntegerIn(const json& value, const char* name, std::int64_t low,
                       std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto read = value.get<std::uint64_t>();
    if (read <= static_cast<std::uint64_t>(high) &&
        static_cast<std::int64_t>(read) >= low) {
      return static_cast<std::int64_t>(read);
    }
  } else if (value.is_number_integer()) {
    const auto read = value.get<std::int64_t>();
    if (read >= low && read <= high) return read;
  }
  throw BadValue{std::string(name) + " is " +
                 value.dump(-1, ' ', false, json::error_handler_t::replace) +
                 ", not an integer from " + std::to_string(low) + " to " +
                 std::to_string(high)};
}

constexpr std::int64_t kMostInt64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMostInt = std::numeric_limits<int>::max();

// The whole file at `path`, which must be a regular file of at most
// kMostBaselineBytes.
std::string BaselineText(const std::string& path) {
  // Not blocking on a FIFO: only a regular file is read.
  const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (descriptor < 0) {
    throw std::runtime_error(std::string("cannot read it: ") +
                             std::strerror(errno));
  }
  struct Closer {
    int descriptor;
    ~Closer() { close(descriptor); }
  } const closer{descriptor};
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    throw std::runtime_error("it is not a regular file");
  }
  if (status.st_size > kMostBaselineBytes) {
    throw std::runtime_error("it holds " + std::to_string(status.st_size) +
                             " bytes, more than the " +
                             std::to_string(kMostBaselineBytes >> 20) +
                             " MiB a baseline may");
  }
  std::string text(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t got =
        read(descriptor, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw std::runtime_error(std::string("cannot read it: ") +
                               std::strerror(errno));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  text.resize(done);
  return text;
}

}  // namespace

Baseline ReadBaseline(const std::string& path) {
  const json document = json::parse(BaselineText(path), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error("it is not JSON");
  }
  try {
    Baseline baseline;
    for (const json& engine : document.at("engines")) {
      // Of several patterns, the first's engines (files from before
      // several patterns name none).
      if (engine.contains("pattern") &&
          IntegerIn(engine.at("pattern"), "pattern", 0, kMostInt) != 0) {
        continue;
      }
      BaselineEngine read;
      read.name = engine.at("engine").get<std::string>();
      read.phaseNanoseconds.resize(kPhases.size());
      for (const json& sample : engine.at("samples")) {
        if (sample.at("warmup").get<bool>()) continue;
        for (std::size_t n = 0; n < kPhases.size(); ++n) {
          read.phaseNanoseconds[n].push_back(
              IntegerIn(sample.at(kPhases[n].sampleKey), kPhases[n].sampleKey,
                        0, kMostInt64));
        }
      }
      if (read.phaseNanoseconds[0].empty()) {
        throw std::runtime_error("it holds no timed run of the " + read.name +
                                 " scan");
      }
      baseline.engines.push_back(std::move(read));
    }
    if (baseline.engines.empty()) {
      throw std::runtime_error("it holds no engine's runs");
    }
    // Results saved before the probe was recorded have none.
    if (document.contains("probe") && !document.at("probe").is_null()) {
      const json& probe = document.at("probe");
      const auto times = [](const json& at) {
        return ProbeTimes{
            IntegerIn(at.at("searchNs"), "probe searchNs", 1, kMostInt64),
            IntegerIn(at.at("memoryNs"), "probe memoryNs", 0, kMostInt64)};
      };
      baseline.probe =
          SessionProbe{times(probe.at("start")), times(probe.at("end"))};
    }
    const json& settings = document.at("settings");
    baseline.screen = settings.at("screen").get<std::string>();
    baseline.pattern = settings.at("pattern").get<std::string>();
    const json& accuracy = settings.at("accuracy");
    if (accuracy.is_null()) {
      baseline.accuracy = NAN;
    } else if (!accuracy.is_number() || !(accuracy.get<double>() >= 0 &&
                                          accuracy.get<double>() <= 100)) {
      throw BadValue{"accuracy is not a number from 0 to 100"};
    } else {
      baseline.accuracy = accuracy.get<double>();
    }
    baseline.colorDeviation = static_cast<int>(
        IntegerIn(settings.at("colorDeviation"), "colorDeviation", 0, 100));
    baseline.maxFoundCount =
        static_cast<int>(IntegerIn(settings.at("maxFoundCount"),
                                   "maxFoundCount", -kMostInt - 1, kMostInt));
    const json& zone = settings.at("zone");
    if (!zone.is_array() || zone.size() != 4) {
      throw BadValue{"zone is not four integers"};
    }
    for (const json& edge : zone) {
      baseline.zone.push_back(
          static_cast<int>(IntegerIn(edge, "a zone edge", 0, kMostInt)));
    }
    baseline.hitCount =
        IntegerIn(document.at("hitCount"), "hitCount", 0, kMostInt64);
    const json& machine = document.at("machine");
    baseline.processorModel = machine.at("processorModel").get<std::string>();
    baseline.logicalProcessors = static_cast<int>(IntegerIn(
        machine.at("logicalProcessors"), "logicalProcessors", 1, kMostInt));
    return baseline;
  } catch (const BadValue& bad) {
    throw std::runtime_error("it is no result file of this program: " +
                             bad.what);
  } catch (const json::exception&) {
    throw std::runtime_error("it is no result file of this program");
  }
}

}  // namespace tarvex
