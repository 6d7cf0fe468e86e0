// A block of memory kept from one use to the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/page_block.h"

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
  // old one freed first), which `fresh`, where given, tells. Throws
  // std::bad_alloc.
  std::uint8_t* Room(std::size_t bytes, bool* fresh = nullptr);

  // Swaps the blocks the two hold; each keeps its own page policy for the
  // blocks it allocates later.
  friend void SwapBlocks(KeptBlock& a, KeptBlock& b);

 private:
  Pages pages_;
  PixelBlock block_;
  std::size_t bytes_ = 0;
};

}  // namespace tarvex
