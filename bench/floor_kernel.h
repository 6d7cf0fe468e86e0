// The floor of a search: the least work any scan that visits each candidate
// does. For every candidate of the whole screen it compares one pixel of each
// pattern row, the row's first, with the screen pixel under it, and counts
// the matches; nothing else. The screen is first split into blue, green and
// red planes, as the vectorised scan splits it, on the same threads. A scan
// cannot be faster than this kernel on the same images and threads, so its
// time over the kernel's says how much of the search is left to win.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/worker_pool.h"

namespace tarvex::bench {

// The kernel's planes, kept from one call to the next so that a floor does
// not pay for fresh memory.
struct FloorPlanes {
  std::size_t length = 0;  // bytes of one plane of one row
  std::vector<std::uint8_t> bytes;
};

// Returns the number of (candidate, pattern row) pairs whose first pixel
// passes `colorDeviation` (0: equal channels; otherwise each channel within
// that many of the pattern's), on `threads` threads: the calling one and
// threads - 1 of `pool`.
std::uint64_t FirstPixelFloor(const ImageDescriptor& screen,
                              const ImageDescriptor& pattern,
                              int colorDeviation, int threads, WorkerPool& pool,
                              FloorPlanes& planes);

}  // namespace tarvex::bench
