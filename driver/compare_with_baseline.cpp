/*
 * Sets a finished run against a saved baseline, engine by engine and phase by phase. Compare pairs
 * each engine's statistics for the first pattern with a baseline engine, and CompareEngine turns
 * the pair into medians, a change, a rank test and a verdict. It then adds a warning for each
 * setting, image or machine fact that differs; these warnings leave the verdicts as they are.
 */
#include "driver/compare_with_baseline.h"

#include <sstream>
#include <vector>

namespace tarvex {
namespace {

// This run's `statistics` against the baseline's `before`.
Comparison CompareEngine(const RunReport& report,
                         const EngineStatistics& statistics,
                         const BaselineEngine& before, const Baseline& baseline,
                         const std::string& baselinePath, double noisePercent) {
  Comparison comparison;
  comparison.baselinePath = baselinePath;
  comparison.noisePercent = noisePercent;
  comparison.baselineEngine = before.name;
  // Drift needs a probe from both sides, and it is settled before the loop because every phase's
  // verdict takes it. Without it the comparison still goes on, with a warning.
  if (baseline.probe && report.probe) {
    comparison.drift = DriftBetween(*baseline.probe, *report.probe);
  } else {
    comparison.warnings.push_back(
        "the baseline holds no probe of its machine's speed (saved before "
        "probes were recorded): its verdicts cannot tell the machine's drift "
        "between sessions from a change; --vs measures both in one session");
  }
  const ScanEngine engine = statistics.engine;
  comparison.currentEngine = EngineName(engine);
  const std::size_t median = 1;  // kStatistics: min, median, ...
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    if (kPhases[n].cpu) continue;
    std::vector<double> current;
    for (const RunSample& sample : report.samples) {
      // Only timed runs of this engine on the first pattern count, the same pattern Compare
      // selects its statistics by.
      if (sample.engine == engine && !sample.warmup && sample.pattern == 0) {
        current.push_back(static_cast<double>(kPhases[n].nanoseconds(sample)));
      }
    }
    const std::vector<double> earlier(before.phaseNanoseconds[n].begin(),
                                      before.phaseNanoseconds[n].end());
    PhaseComparison phase;
    phase.phase = kPhases[n].name;
    phase.key = kPhases[n].key;
    // Samples are in nanoseconds: 2,500,000 becomes 2.5 ms. The current median comes from the
    // statistics without conversion, so those must already be in milliseconds.
    phase.baselineMedianMs = MedianOf(earlier) / 1e6;
    phase.currentMedianMs = statistics.phases[n][median];
    phase.change = ChangeOfMedian(earlier, current);
    // The argument order is the reverse of ChangeOfMedian's: here the current samples come first.
    // Both take plain doubles, so a swap would compile unnoticed.
    phase.test = MannWhitneyU(current, earlier);
    phase.verdict = VerdictAcrossSessions(phase.change, phase.test,
                                          noisePercent, comparison.drift);
    comparison.phases.push_back(phase);
  }
  const BenchmarkSettings& settings = *report.settings;
  std::vector<std::string>& warnings = comparison.warnings;
  // Holds a reference to the comparison's own warnings, so each call adds to the result directly.
  // Values are compared as text, exactly as the warning quotes them.
  const auto differs = [&warnings](const std::string& what,
                                   const std::string& before,
                                   const std::string& now) {
    if (before != now) {
      warnings.push_back(what + " differ: \"" + before +
                         "\" in the baseline, \"" + now + "\" now");
    }
  };
  // These names differ when Compare found no baseline engine of the same name and fell back to the
  // first.
  differs("the engines", before.name, comparison.currentEngine);
  differs("the screen images", baseline.screen, settings.screenFilePath);
  differs("the pattern images", baseline.pattern, settings.patternFilePath);
  // Stream formatting gives "80" where std::to_string would give "80.000000". It keeps six
  // significant digits, so accuracies that differ only beyond those count as equal.
  const auto number = [](double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  };
  differs("the accuracies", number(baseline.accuracy),
          number(settings.accuracy));
  differs("the colour deviations", std::to_string(baseline.colorDeviation),
          std::to_string(settings.colorDeviation));
  differs("the hit limits", std::to_string(baseline.maxFoundCount),
          std::to_string(settings.maxFoundCount));
  const Zone& zone = report.zone;
  // The order must be that of baseline.zone: x1, y1, x2, y2. This is the zone from the report, not
  // the settings, where -1 may still stand for the screen's width or height.
  const std::vector<int> now = {zone.x1, zone.y1, zone.x2, zone.y2};
  if (baseline.zone != now) warnings.push_back("the search zones differ");
  differs("the hit counts", std::to_string(baseline.hitCount),
          std::to_string(report.hitCount));
  differs("the processors", baseline.processorModel,
          report.machine.processorModel);
  differs("the processor counts", std::to_string(baseline.logicalProcessors),
          std::to_string(report.machine.logicalProcessors));
  return comparison;
}

}  // namespace

std::vector<Comparison> Compare(const RunReport& report,
                                const Baseline& baseline,
                                const std::string& baselinePath,
                                double noisePercent) {
  std::vector<Comparison> comparisons;
  for (const EngineStatistics& statistics : report.engines) {
    if (statistics.pattern != 0) continue;
    // The baseline must hold at least one engine, as front() on an empty list is undefined. The
    // first engine is the fallback: if only the vector engine was saved and this run used both,
    // the reference engine is also measured against the vector one, and the warnings say so. If a
    // name occurs twice, the last match is taken.
    const BaselineEngine* before = &baseline.engines.front();
    for (const BaselineEngine& engine : baseline.engines) {
      if (engine.name == EngineName(statistics.engine)) before = &engine;
    }
    comparisons.push_back(CompareEngine(report, statistics, *before, baseline,
                                        baselinePath, noisePercent));
  }
  return comparisons;
}

}  // namespace tarvex
