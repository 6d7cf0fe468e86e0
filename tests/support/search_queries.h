// Queries and contexts for the search tests, in a line each.
#pragma once

#include <cstdint>
#include <vector>

#include "search/search.h"

namespace tarvex::testing {

using Hits = std::vector<FoundItem>;

inline SearchQuery Query(const ImageDescriptor& screen,
                         const ImageDescriptor& pattern, Zone zone,
                         double accuracy, int maxFoundCount = -1,
                         int colorDeviation = 0) {
  return {&screen, &pattern, zone, accuracy, maxFoundCount, colorDeviation};
}

inline Zone WholeScreen(const ImageDescriptor& screen) {
  return {0, 0, screen.width, screen.height};
}

// The oracle: the reference scan of the whole zone on the calling thread.
inline Hits ReferenceHits(const SearchQuery& query) {
  return Search(query, {.engine = ScanEngine::kReference, .processorCount = 1});
}

}  // namespace tarvex::testing
