// A short measure of the machine's speed, taken at the start and the end of
// a session and saved with its results, so that a later comparison can
// tell the machine's drift from a change of the program.
#pragma once

#include <cstdint>
#include <optional>

#include "search/search.h"

namespace tarvex {

// One probe: the fastest of 5 runs of a fixed search (the vectorised scan
// with the benchmark's engine, on the processors its runs use, over a
// generated 960 x 540 screen) and of touching 4 MiB of fresh memory, in
// nanoseconds.
struct ProbeTimes {
  std::int64_t searchNanoseconds = 0;
  std::int64_t memoryNanoseconds = 0;
};

// Takes a probe with `engine`, whose threads the runs use; about 20 ms.
ProbeTimes ProbeMachine(SearchEngine& engine);

// The probes of a session, at its start and its end.
struct SessionProbe {
  ProbeTimes start;
  ProbeTimes end;
};

// How far the machine moved between a baseline's session and this one, and
// how much each moved within itself, in percent: what a comparison of the
// two sessions cannot tell from a change of the program.
struct MachineDrift {
  double betweenPercent = 0;  // this session's probes over the baseline's
  double withinPercent = 0;   // the larger move from start to end
  // The factor a change must pass beyond `noisePercent` as well: (1 +
  // noise)(1 + |between|)(1 + within); slower means above it, faster below
  // its inverse.
  double AllowanceFactor(double noisePercent) const;
};
MachineDrift DriftBetween(const SessionProbe& baseline,
                          const SessionProbe& current);

}  // namespace tarvex
