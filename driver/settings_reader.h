// Reading the settings: the command line parsed, every option read into a
// BenchmarkSettings record with its default and clamp, the echo lines.
#pragma once

#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"

namespace tarvex {

struct SettingsOutcome {
  // Present when the benchmark is to run; otherwise the program ends with
  // `exitStatus`.
  std::optional<BenchmarkSettings> settings;
  int exitStatus = 0;
};

// Returns whether the program reads option `key` (without the hyphens).
bool IsKnownOption(const std::string& key);

// Returns the usage lines of the options beyond the usage text of --h, one
// a line: "\t--n <N> - time N runs ...".
std::vector<std::string> ExtraOptionsUsage();

// Parses the command line, writes the banner, the usage text for --h or the
// setting echoes and "Benchmark start....", one flushed line at a time, to
// `out`. Unknown keys, and a command line without any, are pointed out on
// `diagnostics`. Returns the settings, or the exit status 0 to 4 or 8 to end
// with.
SettingsOutcome ReadSettings(int argumentCount, char** argumentVector,
                             std::ostream& out,
                             std::ostream& diagnostics = std::cerr);

}  // namespace tarvex
