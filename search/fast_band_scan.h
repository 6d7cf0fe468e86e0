// The vectorised scan: up to 32 neighbouring candidates of a row are
// evaluated together in the byte lanes of the best vectors the processor has,
// chosen at run time. It returns exactly ReferenceSearchBand's hits.
#pragma once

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
// as ReferenceSearchBand.
std::vector<FoundItem> FastSearchBand(int x1, int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation);

// The name of the instruction set the vectorised scan uses on this processor.
const char* FastScanTarget();

}  // namespace tarvex
