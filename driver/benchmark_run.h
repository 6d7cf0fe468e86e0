// The timed run of the benchmark and the whole program's two phases.
#pragma once

#include <ostream>

#include "benchmark_settings.h"

namespace tarvex {

// Runs both phases of the program, reading the settings from the command line
// and then running the benchmark, writing to `out`. Returns the exit status.
int RunProgram(int argumentCount, char** argumentVector, std::ostream& out);

}  // namespace tarvex
