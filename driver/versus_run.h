// --vs: this program's runs (A) against another build's, or against other
// options (B), in blocks that alternate in a random order, so that the
// machine's drift strikes both alike; each phase compared pair by pair.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"

namespace tarvex {

// The command line split at its first "--vs": A's arguments before it; B
// the rest, an executable first unless it starts an option (then this
// program), and options that override A's.
struct VersusCommand {
  bool present = false;
  int aArgumentCount = 0;   // argv[0 .. aArgumentCount) are A's
  std::string bExecutable;  // empty: this program
  std::vector<std::string> bOptions;
};
VersusCommand FindVersus(int argumentCount, char** argumentVector);

// Runs A with `aArguments` (argv[1...] before --vs, read into `settings`)
// and B alternately, each block a process of its own timing
// `runsPerBlock` runs after the warm-ups asked for, and reports the pairs'
// comparison on `out` (and in the --json file). Returns the exit status.
int RunVersus(const BenchmarkSettings& settings,
              const std::vector<std::string>& aArguments,
              const VersusCommand& versus, std::ostream& out,
              std::ostream& diagnostics);

}  // namespace tarvex
