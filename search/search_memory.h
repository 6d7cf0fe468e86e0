// Working memory that a search keeps for the next one.
#pragma once

#include "imaging/kept_block.h"

namespace tarvex {

// The vectorised scan's working memory, kept by a caller that searches again
// and again (a benchmark's runs): the screen planes, shared or as the tasks'
// rings, and the tasks' counters. Without it each search allocates its own,
// and the heap decides whether the next one gets pages already given: a
// search of a 1920 x 1080 screen between two loads faulted 170 to 700 pages
// in, and the second search of a 3840 x 2160 one 2,900. One search at a time.
struct SearchMemory {
  KeptBlock sharedPlanes{KeptBlock::Pages::kHugeWhereLarge};
  KeptBlock planeRings{KeptBlock::Pages::kOrdinary};
  KeptBlock counters{KeptBlock::Pages::kOrdinary};
};

}  // namespace tarvex
