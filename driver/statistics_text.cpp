/*
 * Turns a finished RunReport, and a Comparison with a baseline, into indented text on a stream;
 * both are only read. WriteStatisticsText sends each engine's block through WriteEngine, whose
 * table cells pass through Padded and Column so that headings and figures line up, then adds the
 * ratio, the live hits and the peak memory where the report has them. LiveHitsDiffer decides both
 * what the paragraph on a live screen says and whether WriteLiveRunsDiagnostics writes its list,
 * so the two agree for the same report. WriteComparisonText stands apart and needs no RunReport.
 */
#include "driver/statistics_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "driver/printable_text.h"

namespace tarvex {
namespace {

// Phase names fill this many characters, then each statistic takes a
// right-aligned column of kColumnWidth.
constexpr int kNameWidth = 14;
// Counts the gap between columns as well: a text of 6 characters gets 4 spaces before it.
constexpr int kColumnWidth = 10;

// Pads but does not cut: "search" gets 8 spaces, while a name longer than 14 characters stays
// whole and pushes the rest of its row to the right.
std::string Padded(const char* text) {
  std::string padded = text;
  padded.resize(std::max<std::size_t>(padded.size(), kNameWidth), ' ');
  return padded;
}

// Right-aligned in its column, and apart from the one before however wide.
std::string Column(const char* text) {
  // snprintf stops at 63 characters and the closing null, so an overlong text is cut, not written
  // past the buffer.
  char column[64];
  std::snprintf(column, sizeof column, "%*s", kColumnWidth, text);
  // A text that fills the width has no leading space and would touch its neighbour: 10 characters
  // come out as 11, and the later columns of that row move by one.
  return column[0] == ' ' ? column : std::string(" ") + column;
}

// The c_str() selects the overload for text; a std::string would match neither overload.
std::string Column(double milliseconds) {
  return Column(FormatMilliseconds(milliseconds).c_str());
}

// "vector scan (AVX2)", or what ran in its place.
std::string ScanDescription(const EngineStatistics& statistics,
                            const MachineDescription& machine) {
  std::string text = std::string(EngineName(statistics.engine)) + " scan";
  const SearchReport& search = statistics.cold.search;
  if (statistics.engine != ScanEngine::kVector) return text;
  // The engine asked for and the engine that ran can differ. The cold run's search report decides,
  // so the heading does not credit the vector scan with times of the reference scan.
  if (search.engineRun != ScanEngine::kVector) {
    // Appending a null pointer to a std::string is undefined, hence the empty text when no reason
    // was given.
    return text + " (the reference scan ran: " +
           (search.fallbackReason != nullptr ? search.fallbackReason : "") +
           ")";
  }
  // The scan's own: a pattern wider than the best variant takes runs on the
  // next.
  return text + " (" +
         (search.instructionSet != nullptr ? search.instructionSet
                                           : machine.instructionSet) +
         ")";
}

// Writes one block: the heading, the table of phases, the CPU ratio, the usage medians, the
// outliers and the cold run. The position in kPhases also indexes statistics.phases and
// statistics.outliers, and the position in kUsagePhases indexes usageMedians, so a change of order
// or length in one list must be made in its partner too. report.settings must point to the
// settings, as the warm-up count is read through it.
void WriteEngine(const RunReport& report, const EngineStatistics& statistics,
                 std::ostream& out) {
  const MachineDescription& machine = report.machine;
  // The tasks this engine's scan planned: with shared rows, one a
  // processor.
  const int tasks = statistics.cold.search.tasksPlanned > 0
                        ? statistics.cold.search.tasksPlanned
                        : machine.bandTasks;
  // Every count but 1 takes the plural: "1 timed run", "0 warm-up runs".
  const auto counted = [](long long count, const char* one) {
    return std::to_string(count) + " " + one + (count == 1 ? "" : "s");
  };
  out << "Statistics of " << counted(statistics.timedRuns, "timed run")
      << " after " << counted(report.settings->warmupRuns, "warm-up run")
      << ", " << ScanDescription(statistics, machine) << ", "
      << counted(machine.logicalProcessors, "processor") << ", "
      << counted(tasks, "band task") << " [ms]:" << std::endl;
  out << "\t" << Padded("phase");
  // The headings follow kStatistics and the cells follow the values stored for the phase; a figure
  // stands under its own name only while both keep one order.
  for (const Statistic& statistic : kStatistics) out << Column(statistic.name);
  out << std::endl;
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    out << "\t" << Padded(kPhases[n].name);
    for (const double value : statistics.phases[n]) out << Column(value);
    out << std::endl;
  }
  char ratio[32];
  // CPU time over elapsed time: 380 ms of CPU in 100 ms of wall time reads 3.80, nearly four
  // processors kept busy.
  std::snprintf(ratio, sizeof ratio, "%.2f", statistics.searchCpuOverWall);
  out << "\tprocessing CPU / wall (medians): " << ratio << std::endl;
  // Figures 0 and 1 of kUsageFigures are the user and system times, 2 and
  // 3 the minor and major faults.
  const auto usageLine = [&](const char* title, std::size_t first, bool times) {
    out << "\t" << title << " (medians):";
    for (std::size_t n = 0; n < kUsagePhases.size(); ++n) {
      const auto& medians = statistics.usageMedians[n];
      // Times are stored in nanoseconds and printed as milliseconds, fault counts as whole
      // numbers; `times` tells which of the two `first` points at.
      const auto figure = [&](std::size_t f) {
        return times ? FormatMilliseconds(FractionalMilliseconds(
                           static_cast<double>(medians[f])))
                     : std::to_string(medians[f]);
      };
      out << (n == 0 ? " " : ", ") << kUsagePhases[n].name << " "
          << figure(first) << " / " << figure(first + 1);
    }
    out << std::endl;
  };
  usageLine("CPU user / system", 0, true);
  usageLine("page faults minor / major", 2, false);
  out << "\toutliers:";
  int phasesWithOutliers = 0;
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    const Outliers& outliers = statistics.outliers[n];
    if (outliers.Any() == 0) continue;
    // The separator hangs on the phases written so far, not on n, because phases without outliers
    // are skipped: with outliers in phases 1 and 3 only, phase 1 follows a space and phase 3 a
    // semicolon.
    out << (phasesWithOutliers++ == 0 ? " " : "; ") << kPhases[n].name << " "
        << outliers.mild << " mild, " << outliers.severe << " severe, "
        << outliers.modifiedZ << " by modified Z-score";
  }
  if (phasesWithOutliers == 0) out << " none";
  out << std::endl;
  out << "\tfirst run of the process (cold):";
  const char* separator = " ";
  for (const Phase& phase : kPhases) {
    // Skipping comes before the separator changes, so a skipped first phase leaves no stray comma.
    if (phase.cpu) continue;
    out << separator << phase.name << " "
        << FormatMilliseconds(FractionalMilliseconds(
               static_cast<double>(phase.nanoseconds(statistics.cold))));
    separator = ", ";
  }
  out << std::endl;
}

// The hits of every run of a live capture, which may differ as the screen
// changes between captures.
void WriteLiveHits(const RunReport& report, std::ostream& out) {
  out << std::endl;
  out << "Screen load is the capture of display "
      << Printable(report.source.display) << " (depth " << report.source.depth
      << ", " << (report.source.sharedMemory ? "shared memory" : "GetImage")
      << "). ";
  if (!LiveHitsDiffer(report)) {
    // Needs at least one sample. The counts agree here, so the first run's stands for every run.
    const std::size_t hits = report.samples.front().hitCount;
    out << "Every run found " << hits << (hits == 1 ? " hit." : " hits.")
        << std::endl;
    return;
  }
  // The sentence holds only if the caller also passes this report to WriteLiveRunsDiagnostics.
  out << "Runs found different hits (the screen changed between captures); "
         "standard error lists them run by run."
      << std::endl;
}

}  // namespace

// Compares each run, warm-ups included, with the first. Lists are compared element by element, so
// the same places in another order count as different; where either list is missing only the
// counts decide. A report without samples gives false, as front() is reached only inside the loop.
bool LiveHitsDiffer(const RunReport& report) {
  for (const RunSample& sample : report.samples) {
    const RunSample& first = report.samples.front();
    if (sample.hitCount != first.hitCount) return true;
    if (sample.liveHits != first.liveHits && sample.liveHits != nullptr &&
        first.liveHits != nullptr && *sample.liveHits != *first.liveHits) {
      return true;
    }
  }
  return false;
}

void WriteLiveRunsDiagnostics(const RunReport& report,
                              std::ostream& diagnostics) {
  if (!LiveHitsDiffer(report)) return;
  // Of 11 hits the first 8 are listed, followed by ", ..."; exactly 8 hits get no ellipsis. The
  // count before them is the full one.
  constexpr std::size_t kPlacesShown = 8;
  for (std::size_t n = 0; n < report.samples.size(); ++n) {
    const RunSample& sample = report.samples[n];
    diagnostics << "run " << n + 1 << (sample.warmup ? " (warm-up)" : "")
                << ": " << sample.hitCount
                << (sample.hitCount == 1 ? " hit" : " hits");
    if (sample.liveHits != nullptr && !sample.liveHits->empty()) {
      diagnostics << " at";
      const std::vector<FoundItem>& hits = *sample.liveHits;
      for (std::size_t h = 0; h < hits.size() && h < kPlacesShown; ++h) {
        diagnostics << (h == 0 ? " (" : ", (") << hits[h].x << ", " << hits[h].y
                    << ")";
      }
      if (hits.size() > kPlacesShown) diagnostics << ", ...";
    }
    diagnostics << std::endl;
  }
}

void WriteStatisticsText(const RunReport& report, std::ostream& out) {
  // Index of the pattern headed last; -1 matches none, so the first block gets its heading. Blocks
  // of one pattern must be neighbours in report.engines, or the heading would come again.
  int pattern = -1;
  for (const EngineStatistics& statistics : report.engines) {
    out << std::endl;
    if (report.patterns.size() > 1 && statistics.pattern != pattern) {
      pattern = statistics.pattern;
      const PatternReport& named =
          report.patterns[static_cast<std::size_t>(pattern)];
      out << "Pattern " << pattern + 1 << " of " << report.patterns.size()
          << ", \"" << Printable(named.path) << "\" (" << named.size.width
          << " x " << named.size.height << ", " << named.hitCount
          << (named.hitCount == 1 ? " hit" : " hits") << "):" << std::endl;
    }
    WriteEngine(report, statistics, out);
  }
  // The figures are factors, with FormatMilliseconds lending only its number format: 4 means that
  // the vector scan took a quarter of the reference scan's time.
  if (report.ratio) {
    out << std::endl;
    out << "Processing time, reference scan / vector scan: "
        << FormatMilliseconds(report.ratio->median)
        << "x the median (run pairs "
        << FormatMilliseconds(report.ratio->pairMinimum) << "x to "
        << FormatMilliseconds(report.ratio->pairMaximum) << "x)" << std::endl;
  }
  if (report.source.live) WriteLiveHits(report, out);
  // A peak of 0 prints nothing. Otherwise 52428800 bytes make 50 MiB.
  if (report.peakResidentBytes > 0) {
    out << std::endl;
    out << "Peak resident memory: "
        << FormatMilliseconds(static_cast<double>(report.peakResidentBytes) /
                              (1024.0 * 1024.0))
        << " MiB" << std::endl;
  }
}

void WriteComparisonText(const Comparison& comparison, std::ostream& out) {
  out << std::endl;
  out << "Compared with " << Printable(comparison.baselinePath) << " ("
      << comparison.baselineEngine << " scan there, "
      << comparison.currentEngine << " scan here; noise threshold "
      << comparison.noisePercent << " %):" << std::endl;
  if (comparison.drift) {
    char line[256];
    // The allowance is a factor, so its two limits differ in size: 1.25 allows +25.0 % upwards but
    // -20.0 % downwards, since 1 / 1.25 is 0.8.
    const double factor =
        comparison.drift->AllowanceFactor(comparison.noisePercent);
    std::snprintf(line, sizeof line,
                  "\tmachine: %+.1f %% against the baseline's session, up to "
                  "%.1f %% within a session (probes); changes within +%.1f "
                  "%% and -%.1f %% are no change",
                  comparison.drift->betweenPercent,
                  comparison.drift->withinPercent, (factor - 1) * 100,
                  (1 - 1 / factor) * 100);
    out << line << std::endl;
  }
  for (const PhaseComparison& phase : comparison.phases) {
    char line[256];
    if (std::isnan(phase.change.percent)) {
      // A change from a median of 0 has no percentage.
      std::snprintf(line, sizeof line,
                    "\t%-14s %10.3f -> %10.3f ms  %10s (from 0)  p = %.3g  %s",
                    phase.phase.c_str(), phase.baselineMedianMs,
                    phase.currentMedianMs, "n/a", phase.test.p, phase.verdict);
    } else {
      // The signs are forced on the change and on both ends of its interval, so that an interval
      // reaching across zero, such as [-3.10, +0.40], can be told at once. The verdict arrives
      // ready made in the phase.
      std::snprintf(line, sizeof line,
                    "\t%-14s %10.3f -> %10.3f ms  %+8.2f %% [%+.2f, %+.2f]  "
                    "p = %.3g  %s",
                    phase.phase.c_str(), phase.baselineMedianMs,
                    phase.currentMedianMs, phase.change.percent,
                    phase.change.low, phase.change.high, phase.test.p,
                    phase.verdict);
    }
    out << line << std::endl;
  }
}

}  // namespace tarvex
