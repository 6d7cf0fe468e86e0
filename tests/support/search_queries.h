// Queries and contexts for the search tests, in a line each.
#pragma once

#include <cstdint>
#include <string>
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

// Names a test case of one instruction set, as gtest's name generators do:
// "AVX2".
struct InstructionSetTestName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return InstructionSetName(info.param);
  }
};

}  // namespace tarvex::testing
