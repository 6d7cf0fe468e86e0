// This run's report held against a saved baseline.
#pragma once

#include <string>

#include "driver/comparison.h"
#include "driver/run_report.h"

namespace tarvex {

// Compares the first engine of `report` with `baseline`, phase by phase
// (wall times), with what differs between the two runs besides their times.
Comparison Compare(const RunReport& report, const Baseline& baseline,
                   const std::string& baselinePath, double noisePercent);

}  // namespace tarvex
