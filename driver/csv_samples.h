// The --csv file: a header, then one line a run with each phase's
// nanoseconds.
#pragma once

#include <string>

#include "driver/run_report.h"

namespace tarvex {

// Writes the report's samples to `path` as CSV; throws std::runtime_error
// with the reason when it cannot be written.
void WriteCsvSamples(const std::string& path, const RunReport& report);

}  // namespace tarvex
