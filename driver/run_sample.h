// One measured run and the phases every report names in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "search/search.h"

namespace tarvex {

// One run of the timed sequence: load the screen, load the pattern, search.
struct RunSample {
  ScanEngine engine = ScanEngine::kVector;
  bool warmup = false;
  // Which of several patterns (settings' patternFilePaths) this sample
  // searched; the samples of one run share its screen load.
  int pattern = 0;
  std::int64_t screenLoadNanoseconds = 0;
  std::int64_t patternLoadNanoseconds = 0;
  std::int64_t searchNanoseconds = 0;
  // Processor time of the whole process (every thread, user and system)
  // over each phase.
  std::int64_t screenLoadCpuNanoseconds = 0;
  std::int64_t patternLoadCpuNanoseconds = 0;
  std::int64_t searchCpuNanoseconds = 0;
  SearchReport search;
  std::size_t hitCount = 0;  // the hits this run found
  // A live screen's hits of this run, shared with the runs before it that
  // found the same; null for a screen file, whose runs all find the same.
  std::shared_ptr<const std::vector<FoundItem>> liveHits;

  std::int64_t TotalNanoseconds() const {
    return screenLoadNanoseconds + patternLoadNanoseconds + searchNanoseconds;
  }
};

// A measured phase of a run, as every report names it.
struct Phase {
  const char* name;       // "screen load", in the text statistics
  const char* key;        // "screenLoad", for its statistics in the JSON
  const char* sampleKey;  // "screenLoadNs", for a sample in the JSON
  std::int64_t (*nanoseconds)(const RunSample&);
  bool cpu;  // processor time rather than wall time
};

// The phases, in report order: the wall times, then the processor times.
extern const std::array<Phase, 7> kPhases;

}  // namespace tarvex
