#include "driver/csv_samples.h"

#include "driver/text_file.h"

namespace tarvex {

void WriteCsvSamples(const std::string& path, const RunReport& report) {
  WriteTextFile(path, [&report](std::ostream& file) {
    file << "run,engine,warmup";
    for (const Phase& phase : kPhases) file << "," << phase.sampleKey;
    file << "\n";
    int run = 0;
    for (const RunSample& sample : report.samples) {
      file << ++run << "," << EngineName(sample.engine) << ","
           << (sample.warmup ? "true" : "false");
      for (const Phase& phase : kPhases)
        file << "," << phase.nanoseconds(sample);
      file << "\n";
    }
  });
}

}  // namespace tarvex
