// The statistics block that repeated runs print after the report.
#pragma once

#include <ostream>

#include "driver/run_report.h"

namespace tarvex {

// Writes, for each engine of `report`, a heading, one line a phase with one
// column a statistic, and the cold run; with both engines, the line
// comparing them. Each block follows an empty line.
void WriteStatisticsText(const RunReport& report, std::ostream& out);

}  // namespace tarvex
