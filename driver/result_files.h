// The files a benchmark writes on request: its report as JSON, and the
// screen with a rectangle around every hit as an image.
#pragma once

#include <string>
#include <vector>

#include "driver/run_report.h"
#include "imaging/image_descriptor.h"
#include "search/search.h"

namespace tarvex {

// Writes `report` to `path` as JSON: the program, the machine, the settings,
// the images' sizes, the hit count and, for each engine, which scan ran,
// every sample with its band times, the statistics and the cold run
// (docs/results.schema.json). Throws std::runtime_error with the system's
// reason when writing fails.
void WriteJsonResults(const std::string& path, const RunReport& report);

// Writes one CSV line a sample (run, engine, warm-up, then every phase's
// nanoseconds), under a header line. Throws std::runtime_error.
void WriteCsvSamples(const std::string& path, const RunReport& report);

// Writes the statistics of each engine as a Markdown table, and the
// comparison with a baseline when there is one. Throws std::runtime_error.
void WriteMarkdownReport(const std::string& path, const RunReport& report);

// Writes `screen` to `path`, in the format the extension of `name` names
// (PNG, BMP or JPEG; PNG for another), with a one-pixel rectangle of the
// pattern's size around every hit, clipped to the screen, in magenta. Throws
// std::runtime_error with the reason when writing fails.
void WriteMarkedScreen(const std::string& path, const std::string& name,
                       const ImageDescriptor& screen, ImageSize pattern,
                       const std::vector<FoundItem>& hits);

}  // namespace tarvex
