// The --json file: the settings, the machine, every sample and the
// statistics, as the schema in docs/results.schema.json describes them.
#pragma once

#include <string>

#include "driver/run_report.h"

namespace tarvex {

// Writes the report to `path` as JSON; throws std::runtime_error with the
// reason when it cannot be written.
void WriteJsonResults(const std::string& path, const RunReport& report);

}  // namespace tarvex
