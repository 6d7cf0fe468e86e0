// The --mark file: the screen with a rectangle of the pattern's size
// around every hit.
#pragma once

#include <string>
#include <vector>

#include "driver/run_report.h"
#include "imaging/image_descriptor.h"
#include "search/search.h"

namespace tarvex {

// Writes `screen` to `path` (of the type its `name` ends in) with a
// one-pixel magenta rectangle of `pattern`'s size around every hit,
// clipped to the screen; throws std::runtime_error with the reason when it
// cannot be written.
void WriteMarkedScreen(const std::string& path, const std::string& name,
                       const ImageDescriptor& screen, ImageSize pattern,
                       const std::vector<FoundItem>& hits);

// The hits of one of several patterns, each rectangle the pattern's size.
struct MarkedHits {
  ImageSize pattern;
  const std::vector<FoundItem>* hits;
};

// The same for the hits of several patterns.
void WriteMarkedScreen(const std::string& path, const std::string& name,
                       const ImageDescriptor& screen,
                       const std::vector<MarkedHits>& patterns);

}  // namespace tarvex
