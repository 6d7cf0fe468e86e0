/*
 * Builds the header and the rows by walking the same tables in the same order, kPhases and then
 * kUsageFigures within kUsagePhases, so the columns line up and a new table entry shows up in
 * both.
 */
#include "driver/csv_samples.h"

#include "driver/text_file.h"

namespace tarvex {

void WriteCsvSamples(const std::string& path, const RunReport& report) {
  WriteTextFile(path, [&report](std::ostream& file) {
    // Several patterns add a column: which pattern a sample searched,
    // from 1; their samples of one run share its number.
    const bool patterns = report.patterns.size() > 1;
    file << (patterns ? "run,pattern,engine,warmup" : "run,engine,warmup");
    for (const Phase& phase : kPhases) file << "," << phase.sampleKey;
    for (const UsagePhase& phase : kUsagePhases) {
      for (const UsageFigure& figure : kUsageFigures) {
        file << "," << phase.key << figure.suffix;
      }
    }
    file << "\n";
    int run = 0;
    for (const RunSample& sample : report.samples) {
      // A sample of pattern 0 opens the next run, so patterns 0, 1, 0, 1 are numbered 1, 1, 2, 2.
      // This relies on the samples' order: a run's pattern 0 sample must precede its others.
      if (sample.pattern == 0) ++run;
      file << run << ",";
      if (patterns) file << sample.pattern + 1 << ",";
      file << EngineName(sample.engine) << ","
           << (sample.warmup ? "true" : "false");
      for (const Phase& phase : kPhases)
        file << "," << phase.nanoseconds(sample);
      for (const UsagePhase& phase : kUsagePhases) {
        for (const UsageFigure& figure : kUsageFigures) {
          file << "," << figure.value(sample.*phase.usage);
        }
      }
      file << "\n";
    }
  });
}

}  // namespace tarvex
