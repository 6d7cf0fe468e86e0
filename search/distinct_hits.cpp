/*
 * Thins hits greedily until no two kept ones overlap, the higher accuracy winning. Each hit, best
 * first, is compared only with those kept in its own and the eight surrounding cells of a width by
 * height grid. Survivors leave in input order.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "search/search.h"

namespace tarvex {

// Both sizes must be positive once there are two hits: they divide the offsets below.
std::vector<FoundItem> DistinctHits(const std::vector<FoundItem>& hits,
                                    int width, int height) {
  if (hits.size() < 2) return hits;
  std::int32_t left = hits.front().x, right = left;
  std::int32_t top = hits.front().y, bottom = top;
  for (const FoundItem& hit : hits) {
    left = std::min(left, hit.x);
    right = std::max(right, hit.x);
    top = std::min(top, hit.y);
    bottom = std::max(bottom, hit.y);
  }
  // The grid over the hits' corners, with a cell of margin on every side so
  // that the nine cells around any hit's exist.
  const std::int64_t columns = (std::int64_t{right} - left) / width + 3;
  const std::int64_t rows = (std::int64_t{bottom} - top) / height + 3;
  // With left 5, right 27 and width 10 there are 5 columns; x 27 lands in column 22 / 10 + 1 = 3,
  // so 0 and 4 stay empty.
  const auto cellOf = [&](const FoundItem& hit) {
    return ((std::int64_t{hit.y} - top) / height + 1) * columns +
           (std::int64_t{hit.x} - left) / width + 1;
  };
  std::vector<std::uint32_t> order(hits.size());
  std::iota(order.begin(), order.end(), 0u);
  // Best first; equal scores keep their row order.
  std::stable_sort(order.begin(), order.end(),
                   [&hits](std::uint32_t a, std::uint32_t b) {
                     return hits[a].accuracy > hits[b].accuracy;
                   });
  constexpr std::uint32_t kEmpty = UINT32_MAX;
  // One index a cell is enough: two hits in the same cell are less than width and height apart, so
  // the second is never kept.
  std::vector<std::uint32_t> keptInCell(
      static_cast<std::size_t>(columns * rows), kEmpty);
  std::vector<bool> kept(hits.size(), false);
  for (const std::uint32_t index : order) {
    const FoundItem& hit = hits[index];
    const std::int64_t cell = cellOf(hit);
    bool overlaps = false;
    for (std::int64_t dy = -1; dy <= 1 && !overlaps; ++dy) {
      for (std::int64_t dx = -1; dx <= 1 && !overlaps; ++dx) {
        const std::uint32_t other =
            keptInCell[static_cast<std::size_t>(cell + dy * columns + dx)];
        // Strict comparisons: hits exactly width or height apart only touch, and both stay.
        overlaps = other != kEmpty &&
                   std::abs(std::int64_t{hits[other].x} - hit.x) < width &&
                   std::abs(std::int64_t{hits[other].y} - hit.y) < height;
      }
    }
    // A dropped hit blocks nothing: on one row with width 10, x 0, 6 and 12 in falling accuracy
    // keep 0 and 12.
    if (overlaps) continue;
    keptInCell[static_cast<std::size_t>(cell)] = index;
    kept[index] = true;
  }
  std::vector<FoundItem> distinct;
  for (std::size_t n = 0; n < hits.size(); ++n) {
    if (kept[n]) distinct.push_back(hits[n]);
  }
  return distinct;
}

}  // namespace tarvex
