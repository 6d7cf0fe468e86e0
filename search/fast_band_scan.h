// The vectorised scan: up to 32 neighbouring candidates of a row are
// evaluated together in the byte lanes of the best vectors the processor has,
// chosen at run time. It returns exactly ReferenceSearchBand's hits.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"
#include "search/zone_search.h"

namespace tarvex {

// Returns the hits in [x1, x2) x [y1, y2) by row and column, in the bands of
// SearchZoneWith with processorCount - 1 band tasks, each scan applying
// maxFoundCount by itself: exactly what SearchZoneWith(ReferenceSearchBand,
// ...) returns. The screen planes are built once and shared by the bands.
// Same preconditions as SearchZone. Throws std::bad_alloc.
std::vector<FoundItem> FastSearchZone(int processorCount, int x1, int y1,
                                      int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation,
                                      const SearchContext& context = {});

// One band on the calling thread: same arguments, preconditions and result
// as ReferenceSearchBand; `target` as in SearchContext.
std::vector<FoundItem> FastSearchBand(int x1, int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation,
                                      std::int64_t target = 0);

// The name of the instruction set the vectorised scan uses on this processor.
const char* FastScanTarget();

// The instruction sets (Highway's target bits) the scan is compiled for that
// this processor runs, best first; the last runs on any processor.
std::vector<std::int64_t> FastScanTargets();

// "AVX2" for HWY_AVX2; 0 names the one FastScanTarget() names.
const char* FastScanTargetName(std::int64_t target);

}  // namespace tarvex
