// The vectorised band scan: up to 32 neighbouring candidates of a row are
// evaluated together in the byte lanes of the best vectors the processor has,
// chosen at run time. It returns exactly ReferenceSearchBand's hits.
#pragma once

#include <vector>

#include "found_item.h"
#include "image_descriptor.h"

namespace tarvex {

// Same arguments, preconditions and result as ReferenceSearchBand.
std::vector<FoundItem> FastSearchBand(int x1, int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation);

// The name of the instruction set FastSearchBand uses on this processor.
const char* FastScanTarget();

}  // namespace tarvex
