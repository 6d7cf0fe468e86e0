// The honest floor of a search on one instruction set: the work no exact
// scan can leave out. For every candidate and pattern row it settles the
// row's first compared pixel, the first screen pixel right of column 0 that
// is not of the pattern's corner colour, and compares it with the pattern
// pixel at that column; nothing more (no walks of the rows that pass, no
// scores). The screen is split into the planes that make this one step (the
// colours, the distance past corner-coloured pixels and the colour at that
// distance) by the instruction set's own split, on the same threads.
//
// The first-pixel floor (floor_kernel.h) compares each row's pixel 1 only:
// on screens where the corner colour is common it counts less work than an
// exact scan must do.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/worker_pool.h"

namespace tarvex::bench {

// The instruction sets the floor is written for.
enum class FloorInstructionSet { kAvx2, kAvx512 };

// Whether this processor runs the floor of `set`.
bool ProcessorRunsFloor(FloorInstructionSet set);

// The floor's planes and column tables, kept from one call to the next so
// that a floor does not pay for fresh memory.
struct FirstComparedRoom {
  std::vector<std::uint8_t> planes;
  std::vector<std::uint8_t> counts;
};

// Returns the number of (candidate, pattern row) pairs whose first compared
// pixel passes `colorDeviation` by the tolerance table, on `threads`
// threads: the calling one and threads - 1 of `pool`. In patterns wider
// than 256 pixels, a candidate row whose first compared pixel lies past
// column 255 is left out: the floor is then lower than the work it stands
// for.
std::uint64_t FirstComparedFloor(const ImageDescriptor& screen,
                                 const ImageDescriptor& pattern,
                                 int colorDeviation, FloorInstructionSet set,
                                 int threads, WorkerPool& pool,
                                 FirstComparedRoom& room);

}  // namespace tarvex::bench
