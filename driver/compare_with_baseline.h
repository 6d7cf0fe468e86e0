// This run's report held against a saved baseline.
#pragma once

#include <string>
#include <vector>

#include "driver/comparison.h"
#include "driver/run_report.h"

namespace tarvex {

// Compares each engine of `report` (of its first pattern) with the
// baseline's engine of the same name, or, where the baseline has none, its
// first engine, phase by phase (wall times), with what differs between the
// two runs besides their times.
std::vector<Comparison> Compare(const RunReport& report,
                                const Baseline& baseline,
                                const std::string& baselinePath,
                                double noisePercent);

}  // namespace tarvex
