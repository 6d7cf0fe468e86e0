// The program's entry: the command line read into settings, the benchmark
// run, every failure turned into its message and status.
#pragma once

#include <iostream>
#include <ostream>

#include "driver/benchmark_run.h"

namespace tarvex {

// Runs both phases of the program, reading the settings from the command line
// and then running the benchmark, writing the report to `out` and what people
// should know besides to `diagnostics`. When writing to `out` fails (its
// buffer a FdStreamBuffer, whose reason is named) the program stops
// with status 10. Returns the exit status.
// `end` as for RunBenchmark.
int RunProgram(int argumentCount, char** argumentVector, std::ostream& out,
               std::ostream& diagnostics = std::cerr,
               BenchmarkEnd end = BenchmarkEnd::kTearDown);

}  // namespace tarvex
