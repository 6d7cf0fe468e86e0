// The statistics block that repeated runs print after the report.
#pragma once

#include <ostream>

#include "driver/run_report.h"

namespace tarvex {

// Writes, for each engine of `report`, a heading, one line a phase with one
// column a statistic, and the cold run; with both engines, the line
// comparing them. Each block follows an empty line.
void WriteStatisticsText(const RunReport& report, std::ostream& out);

// Whether the runs of a live screen found different hits.
bool LiveHitsDiffer(const RunReport& report);

// Lists a live screen's runs one a line on `diagnostics` ("run 3: 2 hits
// at (10, 20), (40, 25)"; the first hits of a long list) when they found
// different hits.
void WriteLiveRunsDiagnostics(const RunReport& report,
                              std::ostream& diagnostics);

// Writes the comparison with a baseline after an empty line: a heading and
// one line a phase with both medians, the change and its interval, the
// p-value and the verdict.
void WriteComparisonText(const Comparison& comparison, std::ostream& out);

}  // namespace tarvex
