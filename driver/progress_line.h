// How far repeated runs are, on a terminal's standard error.
#pragma once

#include <chrono>
#include <ostream>
#include <vector>

#include "driver/run_sample.h"

namespace tarvex {

// Shows how far the runs are on a terminal's standard error once they take
// longer than a second: warm-ups apart from timed runs, the median search
// so far and the time left; clears the line when it goes.
class Progress {
 public:
  Progress(std::ostream& diagnostics, int runs);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Tells that `run` of `runs` (the first `warmups` of them warm-ups) is
  // done, with the samples so far.
  void Ran(int run, int warmups, int runs, bool autoRuns,
           const std::vector<RunSample>& samples);

 private:
  std::ostream& diagnostics_;
  bool shown_;
  std::chrono::steady_clock::time_point start_;
  bool written_ = false;
};

}  // namespace tarvex
