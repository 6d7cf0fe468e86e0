#include "search/reference_band_scan.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "search/tolerance_table.h"

namespace tarvex {
namespace {

// The pattern pixels a mask compares (all without one) in its rows
// [0, rows) and columns [0, columns).
template <bool kMasked>
std::int64_t ComparedInside(const SearchQuery& band, int rows, int columns) {
  if constexpr (!kMasked) return std::int64_t{rows} * columns;
  std::int64_t count = 0;
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      count += band.comparedPixels[static_cast<std::size_t>(j) *
                                       static_cast<std::size_t>(
                                           band.pattern->width) +
                                   static_cast<std::size_t>(i)] != 0;
    }
  }
  return count;
}

template <bool kMasked>
std::int64_t CountCompared(const SearchQuery& band) {
  return ComparedInside<kMasked>(band, band.pattern->height,
                                 band.pattern->width);
}

// The scan under one rule: kStrict compares every pattern pixel to the end
// of its row, else the specified rule's; kMasked skips the pixels the
// query's mask leaves out.
template <bool kStrict, bool kMasked>
std::vector<FoundItem> ScanBand(const SearchQuery& band) {
  const int x1 = band.zone.x1, y1 = band.zone.y1;
  const int x2 = band.zone.x2, y2 = band.zone.y2;
  const ImageDescriptor* const screen = band.screen;
  const ImageDescriptor* const pattern = band.pattern;
  const double accuracy = band.accuracy;
  const int maxFoundCount = band.maxFoundCount;
  const std::uint8_t* const mask = band.comparedPixels;
  std::vector<FoundItem> found;
  const std::uint8_t* corner = pattern->Pixel(0, 0);
  const std::uint8_t corner0 = corner[0];
  const std::uint8_t corner1 = corner[1];
  const std::uint8_t corner2 = corner[2];
  if (y1 >= y2) return found;

  // Entry (s, p) for this deviation is tolerance[(s * 256 + p) * 101].
  const std::uint8_t* tolerance = &ToleranceTable[band.colorDeviation];
  const auto within = [tolerance](std::uint8_t s, std::uint8_t p) {
    return tolerance[ToleranceIndex(s, p, 0)] != 0;
  };

  // Under the strict score, the pixels a candidate compares in all.
  const std::int64_t allCompared = kStrict ? CountCompared<kMasked>(band) : 0;
  for (int y = y1; y < y2; ++y) {
    if (maxFoundCount > 0 &&
        found.size() >= static_cast<std::size_t>(maxFoundCount)) {
      return found;
    }
    const int rows = std::min(pattern->height, screen->height - y);
    for (int x = x1; x < x2; ++x) {
      const int cols = std::min(pattern->width, screen->width - x);
      std::int64_t compared = 0;
      std::int64_t matched = 0;
      if constexpr (kStrict) {
        // Every pattern pixel counts; those past the screen's edges have
        // nothing to match and fail.
        if (rows < pattern->height || cols < pattern->width) {
          compared = allCompared - ComparedInside<kMasked>(band, rows, cols);
        }
      }
      for (int j = 0; j < rows; ++j) {
        const std::uint8_t* screenRow = screen->Pixel(x, y + j);
        const std::uint8_t* patternRow = pattern->Pixel(0, j);
        const std::uint8_t* maskRow =
            kMasked ? mask + static_cast<std::ptrdiff_t>(j) * pattern->width
                    : nullptr;
        for (int i = kStrict ? 0 : 1; i < cols; ++i) {
          if constexpr (kMasked) {
            if (maskRow[i] == 0) continue;
          }
          const std::uint8_t* s = screenRow + std::ptrdiff_t{3} * i;
          const std::uint8_t* p = patternRow + std::ptrdiff_t{3} * i;
          if (!kStrict && s[0] == corner0 && s[1] == corner1 &&
              s[2] == corner2) {
            continue;
          }
          ++compared;
          if (!within(s[0], p[0]) || !within(s[1], p[1]) ||
              !within(s[2], p[2])) {
            if (kStrict) continue;
            break;
          }
          ++matched;
        }
      }
      // Nothing compared gives 0 / 0, not a number, which is never a hit.
      const double score =
          static_cast<double>(matched) / static_cast<double>(compared) * 100;
      if (score >= accuracy) found.push_back(FoundItem{x, y, score});
    }
  }
  return found;
}

}  // namespace

std::vector<FoundItem> ReferenceSearchBand(const SearchQuery& band) {
  const bool masked = band.comparedPixels != nullptr;
  if (band.score == ScoreRule::kStrict) {
    return masked ? ScanBand<true, true>(band) : ScanBand<true, false>(band);
  }
  return masked ? ScanBand<false, true>(band) : ScanBand<false, false>(band);
}

}  // namespace tarvex
