// The report's lines on standard output (the settings block, the processing
// time, the hits, the total time) and its notes and warnings on standard
// error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "driver/benchmark_settings.h"
#include "driver/run_report.h"
#include "imaging/image_descriptor.h"
#include "search/search.h"

namespace tarvex {

// Whole milliseconds, truncated toward zero, as the report prints them.
std::int64_t WholeMilliseconds(std::int64_t nanoseconds);

// More hits than this make a run worth explaining (ExplainFlood).
inline constexpr std::size_t kFloodHits = 1000;

// Explains on standard error a run that found very many hits: the deviation
// where it lets every pixel match, or else how much of the zone has the
// pattern's corner colour, whose screen pixels are skipped (so an area of
// that colour matches whatever else the pattern holds), and what to do
// about it.
void ExplainFlood(const ImageDescriptor& screen, const ImageDescriptor& pattern,
                  const Zone& zone, int colorDeviation, std::size_t hits,
                  std::ostream& diagnostics);

// The block of the settings the run searches with, after the loads.
void WriteSettingsBlock(const BenchmarkSettings& settings,
                        const ImageDescriptor& screen,
                        const ImageDescriptor& pattern, const Zone& zone,
                        std::ostream& out);

// Writes one line a hit.
void WriteHitLines(const std::vector<FoundItem>& hits, std::ostream& out);

// The processing time, the hit count, the hits when asked for and the
// total time of the reported run.
void WriteReport(const BenchmarkSettings& settings, const RunSample& sample,
                 const std::vector<FoundItem>& hits, std::ostream& out);

// Warns on standard error of outliers among the timed runs and of a cold
// first run far slower than the rest.
void WarnOfOutliers(const RunReport& report, std::ostream& diagnostics);

}  // namespace tarvex
