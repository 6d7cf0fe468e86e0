// The plain band scan: the definition of what a hit is, kept simple so that
// faster scans can be checked against it.
#pragma once

#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"

namespace tarvex {

// Returns the hits among the candidates [x1, x2) x [y1, y2), by row and then
// column. A candidate compares pattern pixels (i, j), i >= 1, clipped at the
// screen's right and bottom edges; screen pixels of the pattern's corner
// colour are skipped; a pattern row ends at its first failing pixel. Its score
// (matched / compared) * 100 must reach `accuracy`. With maxFoundCount > 0 the
// scan stops before a candidate row once it holds that many hits.
// Requires 0 <= x1, 0 <= y1, x2 <= screen width, y2 <= screen height,
// 0 <= colorDeviation <= 100 and a filled ToleranceTable.
std::vector<FoundItem> ReferenceSearchBand(int x1, int y1, int x2, int y2,
                                           const ImageDescriptor* screen,
                                           const ImageDescriptor* pattern,
                                           double accuracy, int maxFoundCount,
                                           int colorDeviation);

}  // namespace tarvex
