// The --markdown file: each engine's statistics and the comparison, as
// Markdown tables.
#pragma once

#include <string>

#include "driver/run_report.h"

namespace tarvex {

// Writes the report's statistics to `path` as Markdown; throws
// std::runtime_error with the reason when it cannot be written.
void WriteMarkdownReport(const std::string& path, const RunReport& report);

}  // namespace tarvex
