// Working memory that a search keeps for the next one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/image_descriptor.h"

namespace tarvex {

// Bytes kept from one use to the next and given again while big enough, so
// that a later use finds its pages already given instead of faulting them in
// once more.
class KeptBlock {
 public:
  enum class Pages {
    kOrdinary,
    kHugeWhereLarge,  // blocks of a huge page or more on huge pages
  };
  explicit KeptBlock(Pages pages) : pages_(pages) {}

  // Returns room for at least `bytes` bytes, on a cache line, not zeroed: the
  // kept block when it is big enough, otherwise a new one in its place (the
  // old one freed first). Throws std::bad_alloc.
  std::uint8_t* Room(std::size_t bytes);

 private:
  Pages pages_;
  PixelBlock block_;
  std::size_t bytes_ = 0;
};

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
