// The pattern's mask that --mask asks for: which of its pixels a search
// compares.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"
#include "imaging/image_descriptor.h"

namespace tarvex {

// Returns one byte per pixel of `pattern`, loaded from `patternPath`, row
// by row: 1 for a pixel compared, 0 for one left out;
// empty without --mask. --mask alpha[:T] compares the pixels of alpha T or
// more; --mask FILE those that are not black in FILE (a pixel is black when
// each of its channels is below 128), which must have the pattern's size.
// Throws std::runtime_error with the reason in words.
std::vector<std::uint8_t> PatternMaskFor(const BenchmarkSettings& settings,
                                         const std::string& patternPath,
                                         const ImageDescriptor& pattern);

}  // namespace tarvex
