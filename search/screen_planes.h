// Working data of the vectorised scan that a search derives once and its
// bands share read-only: the screen rows it reads as separate planes, and
// the screen values each pattern value accepts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/cache_spacing.h"
#include "search/search_memory.h"
#include "search/tolerance_table.h"

namespace tarvex::fast_scan {

// Pixels after each row of a plane, corner-coloured: the lanes of a lane
// group read at most 64 pixels past the screen's right edge.
inline constexpr int kPlanePadding = 64;

// Planes a row: blue, green, red and the distances; the 64-lane scan adds
// the blue, green and red of each pixel's next pixel not of the corner
// colour (see avx512_band_scan.h).
inline constexpr int kBasicPlaneCount = 4;

// Bytes of one plane of one row of a screen `width` pixels wide: at least
// width + kPlanePadding, in whole cache lines, so that every plane row of
// room that starts on a cache line starts on one too.
inline constexpr std::size_t PlaneLength(std::int64_t width) {
  return static_cast<std::size_t>(width + kPlanePadding + 63) / 64 * 64;
}

// Screen rows as planes of width + kPlanePadding bytes a row: blue, green,
// red, and the distance from each pixel to the next one that is not of the
// pattern's corner colour (0 for such a pixel itself, at most 255). The padding
// is corner-coloured at distance 255, so lanes beyond the screen's edge compare
// nothing, as the plain scan never visits pixels there. Room for `slots` rows
// holds rows [firstRow, firstRow + slots) at once, or, used as a ring, the last
// `slots` rows filled. Apart from the others (kThreadApartBytes): a band task
// writes its ring's held rows back at the end of each of its scans, beside
// the other tasks' rings (ForEachCandidateRow).
struct alignas(kThreadApartBytes) ScreenPlanes {
  std::uint8_t* room = nullptr;  // slots * planeCount * planeLength bytes
  int firstRow = 0;
  int slots = 1;
  int planeCount = kBasicPlaneCount;
  std::size_t planeLength = 0;  // PlaneLength(screen width); the room starts
                                // on a cache line
  // Used as a ring: the rows [heldBegin, heldEnd) it holds, at most `slots`.
  int heldBegin = 0;
  int heldEnd = 0;

  // Returns the blue plane of `row`; green, red, the distances and any
  // further planes follow, planeLength bytes apart.
  const std::uint8_t* Blue(int row) const { return room + Offset(row); }
  std::uint8_t* Blue(int row) { return room + Offset(row); }

 private:
  std::size_t Offset(int row) const {
    return static_cast<std::size_t>((row - firstRow) % slots) *
           static_cast<std::size_t>(planeCount) * planeLength;
  }
};

// Returns planes for `slots` rows of `screen`, `planeCount` of them a row,
// from `firstRow` on, their rows not yet written, in `room`'s block. Throws
// std::bad_alloc.
ScreenPlanes AllocateScreenPlanes(const ImageDescriptor& screen, int firstRow,
                                  int slots, int planeCount, KeptBlock& room);

// Returns rings of `slots` rows each, one for each of `count` band tasks,
// their rows not yet written, side by side in `room`'s block, each on pages
// of its own (TaskParts): one block a search, or kept from one search to the
// next, rather than once a band or run, each task reusing its ring from one
// scan to the next. Ordinary pages:
// the block measured no faster in huge ones. Throws std::bad_alloc.
std::vector<ScreenPlanes> AllocatePlaneRings(const ImageDescriptor& screen,
                                             int count, int slots,
                                             int planeCount, KeptBlock& room);

// For each pattern channel value p: the screen values s that the tolerance
// table accepts at one deviation are [low[p], low[p] + span[p]].
struct ChannelWindows {
  std::uint8_t low[256];
  std::uint8_t span[256];
};

// Returns the windows of `deviation` by the table's rule. Requires
// table.IsComplete(deviation): only then do the entries follow the rule.
ChannelWindows ChannelWindowsFor(const ToleranceTableView& table,
                                 int deviation);

}  // namespace tarvex::fast_scan
