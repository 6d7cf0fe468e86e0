// One measured run and the phases every report names in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "search/search.h"

namespace tarvex {

// What the process used over one phase, every thread counted: processor
// time in user and system mode, and page faults, minor (a page given or
// found in memory) and major (read from storage).
struct PhaseUsage {
  std::int64_t userNanoseconds = 0;
  std::int64_t systemNanoseconds = 0;
  std::int64_t minorFaults = 0;
  std::int64_t majorFaults = 0;

  std::int64_t CpuNanoseconds() const {
    return userNanoseconds + systemNanoseconds;
  }
};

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
  // What the whole process used over each phase.
  PhaseUsage screenLoadUsage;
  PhaseUsage patternLoadUsage;
  PhaseUsage searchUsage;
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

// A phase whose usage a sample records.
struct UsagePhase {
  const char* name;  // "processing", in the text statistics
  const char* key;   // "search": "searchUserNs", "searchMinorFaults", ...
  PhaseUsage RunSample::*usage;
};

// The screen load, the pattern load and the search, in report order.
extern const std::array<UsagePhase, 3> kUsagePhases;

// The figures of a phase's usage as the JSON and CSV name them after the
// phase's key, and their values.
struct UsageFigure {
  const char* suffix;  // "UserNs", after a phase's key
  const char* key;     // "userNs", alone
  std::int64_t (*value)(const PhaseUsage&);
};
extern const std::array<UsageFigure, 4> kUsageFigures;

}  // namespace tarvex
