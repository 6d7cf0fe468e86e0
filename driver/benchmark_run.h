// driver/ holds the program: option table, settings, timed run and report.
// The timed run of the benchmark and the whole program's two phases.
#pragma once

#include <iostream>
#include <ostream>

#include "driver/benchmark_settings.h"

namespace tarvex {

// What the benchmark's end does with its threads and kept memory.
enum class BenchmarkEnd {
  kTearDown,     // stops and joins the threads, frees the memory
  kProcessEnds,  // leaves them to the end of the process, which follows
};

// Loads both images, resolves the zone, searches it once and reports the
// settings, the load and processing times, the hits and the total time on
// `out`, one flushed line at a time; a failed load is explained with its path
// on `diagnostics`. Returns 0, 5, 6, 7 or 9. With kProcessEnds the caller
// must end the process right after (std::_Exit): the threads are left
// waiting, the memory held.
int RunBenchmark(const BenchmarkSettings& settings, std::ostream& out,
                 std::ostream& diagnostics = std::cerr,
                 BenchmarkEnd end = BenchmarkEnd::kTearDown);

}  // namespace tarvex
