// --sweep: the benchmark once per value of the processor count, the colour
// deviation or the accuracy, each value a process of its own in every
// round, the rounds interleaved, reported as one table.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"
#include "driver/option_reader.h"

namespace tarvex {

// Reads --sweep KEY=V1,V2,... (KEY processors, d or a).
void ReadSweep(OptionReader& reader, BenchmarkSettings& settings);

// Runs the sweep `settings.sweep` asks for with the options of
// `arguments` (argv[1...]) and prints its table on `out` (and into the
// --json and --markdown files). Returns the exit status.
int RunSweep(const BenchmarkSettings& settings,
             const std::vector<std::string>& arguments, std::ostream& out,
             std::ostream& diagnostics);

}  // namespace tarvex
