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

// Runs both phases of the program, reading the settings from the command line
// and then running the benchmark, writing the report to `out` and what people
// should know besides to `diagnostics`. When writing to `out` fails (its
// buffer a DescriptorStreamBuffer, whose reason is named) the program stops
// with status 10. Returns the exit status.
// `end` as for RunBenchmark.
int RunProgram(int argumentCount, char** argumentVector, std::ostream& out,
               std::ostream& diagnostics = std::cerr,
               BenchmarkEnd end = BenchmarkEnd::kTearDown);

}  // namespace tarvex
