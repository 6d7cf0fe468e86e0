// The engine's band scan: the same hits as ReferenceSearchBand, found as fast
// as the processor allows.
#pragma once

#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"

namespace tarvex {

// Returns exactly ReferenceSearchBand's hits for the same arguments, under the
// same preconditions.
std::vector<FoundItem> SearchBand(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation);

}  // namespace tarvex
