// Working memory that a search keeps for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/kept_block.h"
#include "search/cache_spacing.h"
#include "search/row_shares.h"

namespace tarvex {

// Returns the stride of the tasks' parts of `bytes` bytes each: whole cache
// lines, and the gap.
inline constexpr std::size_t TaskPartStride(std::size_t bytes) {
  return (bytes + 63) / 64 * 64 + kTaskGapBytes;
}

// Returns room in `block` for `count` parts of `bytesEach` bytes, one a
// task, TaskPartStride(bytesEach) apart, each on a cache line, kTaskGapBytes
// free between them and before the first (the heap's other blocks lie
// around the block). Throws std::bad_alloc.
inline std::uint8_t* TaskParts(KeptBlock& block, int count,
                               std::size_t bytesEach) {
  return block.Room(kTaskGapBytes + static_cast<std::size_t>(count) *
                                        TaskPartStride(bytesEach)) +
         kTaskGapBytes;
}

// The vectorised scan's working memory, kept by a caller that searches again
// and again (a benchmark's runs): the screen planes, shared or as the tasks'
// rings, each task's scratch (its counters and row pointers), and the
// pattern's column tables of the 64-lane scan. Without it each search
// allocates its own, and the heap decides whether the next one gets pages
// already given: a search of a 1920 x 1080 screen between two loads faulted
// 170 to 700 pages in, and the second search of a 3840 x 2160 one 2,900.
// One search at a time.
struct SearchMemory {
  KeptBlock sharedPlanes{KeptBlock::Pages::kHugeWhereLarge};
  KeptBlock planeRings{KeptBlock::Pages::kOrdinary};
  KeptBlock taskScratch{KeptBlock::Pages::kOrdinary};
  // Written again only where a search's tables differ: a later search of
  // the same pattern finds the copies in the tasks' caches still valid.
  KeptBlock patternColumns{KeptBlock::Pages::kOrdinary};
  std::size_t patternColumnBytes = 0;  // of the tables it holds
  // What the tables it holds were made from (empty when none are held): a
  // search of the same pattern rows and windows uses them as they are.
  std::vector<std::uint8_t> patternColumnInputs;
  // The times of the zone's rows in the searches before, for cutting the
  // tasks' shares of the next.
  RowCosts rowCosts;
};

}  // namespace tarvex
