/*
 * Turns a finished run report into Markdown: first a table for each engine's statistics, then one
 * for each comparison with a baseline. The text goes to the stream that WriteTextFile hands to the
 * callback. kStatistics gives the first kind of table its columns and kPhases its rows, so those
 * two set its layout.
 */
#include "driver/markdown_report.h"

#include <cmath>
#include <cstdio>

#include "driver/printable_text.h"
#include "driver/text_file.h"

namespace tarvex {

void WriteMarkdownReport(const std::string& path, const RunReport& report) {
  WriteTextFile(path, [&report](std::ostream& file) {
    const auto ms = [](double value) { return FormatMilliseconds(value); };
    for (const EngineStatistics& statistics : report.engines) {
      file << "### ";
      if (report.patterns.size() > 1) {
        // The stored pattern index counts from 0 and the heading from 1: index 0 reads "pattern
        // 1".
        file << "pattern " << statistics.pattern + 1 << " ("
             << Printable(
                    report
                        .patterns[static_cast<std::size_t>(statistics.pattern)]
                        .path)
             << "), ";
      }
      file << EngineName(statistics.engine) << " scan, " << statistics.timedRuns
           << " timed runs after " << report.settings->warmupRuns
           << " warm-up runs [ms]\n\n";
      file << "| phase |";
      for (const Statistic& statistic : kStatistics) {
        file << " " << statistic.name << " |";
      }
      file << "\n|---|";
      for (std::size_t n = 0; n < kStatistics.size(); ++n) file << "---:|";
      file << "\n";
      for (std::size_t n = 0; n < kPhases.size(); ++n) {
        file << "| " << kPhases[n].name << " |";
        // The values carry no labels: they must stand in the order of kStatistics, and phases[n]
        // must belong to kPhases[n].
        for (const double value : statistics.phases[n]) {
          file << " " << ms(value) << " |";
        }
        file << "\n";
      }
      file << "\n";
    }
    for (const Comparison& comparison : report.comparisons) {
      file << "### Compared with " << Printable(comparison.baselinePath) << " ("
           << comparison.baselineEngine << " scan there, "
           << comparison.currentEngine << " scan here)\n\n";
      file << "| phase | baseline median [ms] | median [ms] | change | 95 % "
              "interval | p | verdict |\n|---|---:|---:|---:|---:|---:|---|\n";
      for (const PhaseComparison& phase : comparison.phases) {
        char line[256];
        // A NaN percent marks a change from a median of 0, which has no ratio; percent and
        // interval become text, and the row keeps its seven cells.
        if (std::isnan(phase.change.percent)) {
          std::snprintf(
              line, sizeof line,
              "| %s | %.3f | %.3f | n/a (from 0) | n/a | %.3g | %s |\n",
              phase.phase.c_str(), phase.baselineMedianMs,
              phase.currentMedianMs, phase.test.p, phase.verdict);
        } else {
          // %+.2f writes the sign of a rise too, 5 as +5.00, and %% prints one percent sign.
          std::snprintf(
              line, sizeof line,
              "| %s | %.3f | %.3f | %+.2f %% | %+.2f to %+.2f %% | %.3g "
              "| %s |\n",
              phase.phase.c_str(), phase.baselineMedianMs,
              phase.currentMedianMs, phase.change.percent, phase.change.low,
              phase.change.high, phase.test.p, phase.verdict);
        }
        file << line;
      }
      file << "\n";
    }
  });
}

}  // namespace tarvex
