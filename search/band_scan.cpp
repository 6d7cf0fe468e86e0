/*
 * Hands a band search unchanged to the reference or the fast scan, chosen when this is compiled by
 * TARVEX_REFERENCE_SCAN_ONLY, so callers cannot switch at run time.
 */
#include "search/band_scan.h"

#include "search/fast_band_scan.h"
#include "search/reference_band_scan.h"

namespace tarvex {

std::vector<FoundItem> SearchBand(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation) {
#ifdef TARVEX_REFERENCE_SCAN_ONLY
  return ReferenceSearchBand(x1, y1, x2, y2, screen, pattern, accuracy,
                             maxFoundCount, colorDeviation);
#else
  // The coordinates are all int, as are the last two arguments, so a swapped pair would still
  // compile: keep both branches in the same order.
  return FastSearchBand(x1, y1, x2, y2, screen, pattern, accuracy,
                        maxFoundCount, colorDeviation);
#endif
}

}  // namespace tarvex
