// The files a benchmark writes on request: its samples as JSON, and the
// screen with a rectangle around every hit as PNG.
#pragma once

#include <string>
#include <vector>

#include "driver/benchmark_settings.h"
#include "driver/run_statistics.h"
#include "imaging/image_descriptor.h"
#include "search/found_item.h"

namespace tarvex {

// What the JSON file describes besides the samples.
struct RunDescription {
  const BenchmarkSettings* settings;
  int zone[4];  // resolved x1, y1, x2, y2
  int screenWidth, screenHeight, patternWidth, patternHeight;
  int processorCount;
  std::size_t hitCount;
  std::string instructionSet;  // of the vector scan
};

// Writes every sample with its band times, the settings, the hit count, the
// statistics, the machine and the program to `path` (schema in the README).
// Throws std::runtime_error with the system's reason when writing fails.
void WriteJsonResults(const std::string& path, const RunDescription& run,
                      const std::vector<RunSample>& samples);

// Writes `screen` as a PNG file with a one-pixel rectangle of the pattern's
// size around every hit, clipped to the screen, in magenta. Throws
// std::runtime_error with the reason when writing fails.
void WriteMarkedScreen(const std::string& path, const ImageDescriptor& screen,
                       int patternWidth, int patternHeight,
                       const std::vector<FoundItem>& hits);

}  // namespace tarvex
