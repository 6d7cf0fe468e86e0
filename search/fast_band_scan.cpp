// For every candidate row, candidates x0 .. x0 + N - 1 share one pass over the
// pattern: lane l keeps whether its current pattern row is still alive and
// counts matched pixels and failed rows; a pattern row ends when every lane
// has failed. Runs of corner-coloured screen pixels under all live lanes are
// jumped over. Counts are exact, so the scores are the reference scan's to the bit.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fast_band_scan.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "fast_band_scan.h"
#include "fast_scan_rows.h"
#include "reference_band_scan.h"

HWY_BEFORE_NAMESPACE();
namespace tarvex::fast_scan {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
// Screen bytes `s` that lie in [low, low + span].
template <class D, class V>
HWY_INLINE auto InRange(D d, V s, std::uint8_t low, std::uint8_t span) {
  const V offset = hn::Sub(s, hn::Set(d, low));
  return hn::Eq(hn::Min(offset, hn::Set(d, span)), offset);
}

// Returns the smallest lane of `v` (8-bit reductions are not provided: pair
// the bytes into 16-bit lanes first).
template <class V>
HWY_INLINE int SmallestLane(V v) {
  const hn::Repartition<std::uint16_t, hn::DFromV<V>> d16;
  const auto pairs = hn::BitCast(d16, v);
  const auto low = hn::And(pairs, hn::Set(d16, 0x00FF));
  const auto high = hn::ShiftRight<8>(pairs);
  return hn::GetLane(hn::MinOfLanes(d16, hn::Min(low, high)));
}

// Adds the 8-bit lane counts of `counts` to `totals`.
template <class D, class V>
HWY_INLINE void AddCounts(D d, V counts, std::uint32_t* totals) {
  HWY_ALIGN std::uint8_t lanes[hn::MaxLanes(d)];
  hn::Store(counts, d, lanes);
  for (std::size_t l = 0; l < hn::Lanes(d); ++l) totals[l] += lanes[l];
}

// Splits screen row `row` into planes (see PlanarRows::SplitRow).
void SplitRow(const ImageDescriptor& screen, int row, const std::uint8_t corner[3],
              std::uint8_t* blue, std::size_t planeLength) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t width = static_cast<std::size_t>(screen.width);
  std::uint8_t* green = blue + planeLength;
  std::uint8_t* red = green + planeLength;
  std::uint8_t* isCorner = red + planeLength;
  const std::uint8_t* pixel = screen.Pixel(0, row);
  const auto cornerBlue = hn::Set(d, corner[0]);
  const auto cornerGreen = hn::Set(d, corner[1]);
  const auto cornerRed = hn::Set(d, corner[2]);
  const auto one = hn::Set(d, 1);
  std::size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    hn::Vec<decltype(d)> b, g, r;
    hn::LoadInterleaved3(d, pixel + 3 * x, b, g, r);
    hn::StoreU(b, d, blue + x);
    hn::StoreU(g, d, green + x);
    hn::StoreU(r, d, red + x);
    const auto same = hn::And(hn::Eq(b, cornerBlue),
                              hn::And(hn::Eq(g, cornerGreen), hn::Eq(r, cornerRed)));
    hn::StoreU(hn::IfThenElseZero(same, one), d, isCorner + x);
  }
  for (; x < width; ++x) {
    blue[x] = pixel[3 * x];
    green[x] = pixel[3 * x + 1];
    red[x] = pixel[3 * x + 2];
    isCorner[x] = blue[x] == corner[0] && green[x] == corner[1] && red[x] == corner[2];
  }
}

// `kExact`: deviation 0, where a channel passes only when equal.
template <bool kExact>
void ScanBandWith(const BandJob& band, std::vector<FoundItem>& found) {
  // More lanes keep rows alive longer; 32 was measured best.
  const hn::CappedTag<std::uint8_t, 32> d;
  using V = hn::Vec<decltype(d)>;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const int patternWidth = band.pattern->width;
  const int patternHeight = band.pattern->height;
  const int screenHeight = band.screen->height;
  const V zero = hn::Zero(d);
  // Lanes hold at most 255 in 8 bits; totals are flushed before that.
  constexpr int kMaxCount = 255;
  HWY_ALIGN std::uint32_t matched[hn::MaxLanes(d)];
  HWY_ALIGN std::uint32_t failed[hn::MaxLanes(d)];
  const int ringRows = RingRows(*band.screen, *band.pattern);
  PlanarRows planar(*band.screen, band.pattern->Pixel(0, 0), ringRows,
                    RowPadding(*band.pattern), SplitRow);
  const std::size_t plane = planar.PlaneLength();
  std::vector<const std::uint8_t*> screenRows(static_cast<std::size_t>(ringRows));

  for (int y = band.y1; y < band.y2; ++y) {
    if (band.maxFoundCount > 0 &&
        found.size() >= static_cast<std::size_t>(band.maxFoundCount)) {
      return;
    }
    const int rows = std::min(patternHeight, screenHeight - y);
    planar.Ensure(y, y + rows);
    for (int j = 0; j < rows; ++j) screenRows[j] = planar.Row(y + j);
    for (int x0 = band.x1; x0 < band.x2; x0 += lanes) {
      const int active = std::min(lanes, band.x2 - x0);
      const auto inZone = hn::FirstN(d, static_cast<std::size_t>(active));
      // Per lane: matched pixels and failed rows, in 8-bit lanes that are
      // added to the 32-bit totals before they can pass 255.
      V matchedPixels = zero;
      V failedRows = zero;
      int stepsCounted = 0;
      int rowsCounted = 0;
      bool totalsUsed = false;
      const auto flush = [&](V& counts, std::uint32_t* totals) {
        if (!totalsUsed) {
          std::fill(matched, matched + lanes, 0u);
          std::fill(failed, failed + lanes, 0u);
          totalsUsed = true;
        }
        AddCounts(d, counts, totals);
        counts = zero;
      };
      for (int j = 0; j < rows; ++j) {
        const std::uint8_t* blue = screenRows[j] + x0;
        const std::uint8_t* green = blue + plane;
        const std::uint8_t* red = green + plane;
        const std::uint8_t* distance = red + plane;
        const PixelRange* range = band.ranges + static_cast<std::size_t>(j) * patternWidth;
        auto alive = inZone;
        for (int i = 1; i < patternWidth;) {
          // A pixel of the corner colour is one with a distance above 0.
          const V distances = hn::LoadU(d, distance + i);
          const auto compared = hn::AndNot(hn::Ne(distances, zero), alive);
          if (hn::AllFalse(d, compared)) {
            // Every live lane skips this pixel: go on at the nearest pixel
            // that one of them compares. Lanes past the screen's edge see
            // only padding (distance 255) and end the row this way.
            const V live = hn::IfThenElse(alive, distances, hn::Set(d, 255));
            i += SmallestLane(live);
            continue;
          }
          const V b = hn::LoadU(d, blue + i);
          const V g = hn::LoadU(d, green + i);
          const V rr = hn::LoadU(d, red + i);
          const PixelRange& p = range[i];
          const auto pass =
              kExact ? hn::And(hn::Eq(b, hn::Set(d, p.low[0])),
                               hn::And(hn::Eq(g, hn::Set(d, p.low[1])),
                                       hn::Eq(rr, hn::Set(d, p.low[2]))))
                     : hn::And(InRange(d, b, p.low[0], p.span[0]),
                               hn::And(InRange(d, g, p.low[1], p.span[1]),
                                       InRange(d, rr, p.low[2], p.span[2])));
          matchedPixels = hn::Sub(matchedPixels, hn::VecFromMask(d, hn::And(compared, pass)));
          alive = hn::AndNot(hn::AndNot(pass, compared), alive);
          // A step that ends the row matched nothing; any other adds at
          // most 1 to a lane.
          if (hn::AllFalse(d, alive)) break;
          if (++stepsCounted == kMaxCount) {
            flush(matchedPixels, matched);
            stepsCounted = 0;
          }
          ++i;
        }
        // A lane dies only where its row fails, once per row.
        failedRows = hn::Sub(failedRows, hn::VecFromMask(d, hn::AndNot(alive, inZone)));
        if (++rowsCounted == kMaxCount) {
          flush(failedRows, failed);
          rowsCounted = 0;
        }
      }
      // Without a matched pixel the score is 0 (or nothing was compared),
      // which only an accuracy of 0 or below accepts.
      if (!totalsUsed && hn::AllFalse(d, hn::Ne(matchedPixels, zero)) &&
          !(band.accuracy <= 0)) {
        continue;
      }
      flush(matchedPixels, matched);
      flush(failedRows, failed);
      for (int l = 0; l < active; ++l) {
        const std::uint32_t comparedCount = matched[l] + failed[l];
        if (comparedCount == 0) continue;
        const double score = static_cast<double>(matched[l]) /
                             static_cast<double>(comparedCount) * 100;
        if (score >= band.accuracy) found.push_back(FoundItem{x0 + l, y, score});
      }
    }
  }
}

#endif  // HWY_TARGET != HWY_SCALAR

void ScanBand(const BandJob& band, std::vector<FoundItem>& found) {
#if HWY_TARGET == HWY_SCALAR
  // With one lane there is nothing to share: the plain scan is the baseline.
  found = ReferenceSearchBand(band.x1, band.y1, band.x2, band.y2, band.screen,
                              band.pattern, band.accuracy, band.maxFoundCount,
                              band.deviation);
#else
  if (band.deviation == 0) {
    ScanBandWith<true>(band, found);
  } else {
    ScanBandWith<false>(band, found);
  }
#endif
}

const char* TargetName() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace tarvex::fast_scan
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarvex {
namespace fast_scan {
HWY_EXPORT(ScanBand);
HWY_EXPORT(TargetName);
}  // namespace fast_scan

std::vector<FoundItem> FastSearchBand(int x1, int y1, int x2, int y2,
                                      const ImageDescriptor* screen,
                                      const ImageDescriptor* pattern,
                                      double accuracy, int maxFoundCount,
                                      int colorDeviation) {
  std::vector<FoundItem> found;
  // Not a number accepts no score; a pattern one pixel wide compares nothing.
  if (y1 >= y2 || x1 >= x2 || std::isnan(accuracy) || pattern->width < 2) {
    return found;
  }
  std::vector<fast_scan::PixelRange> ranges;
  // The planar rows cost memory with the pattern's size: huge patterns, and
  // a tolerance table filled other than by its rule, take the plain scan.
  if (fast_scan::PlanarBytes(*screen, *pattern) > fast_scan::kMaxPlanarBytes ||
      !fast_scan::ReadPatternRanges(*pattern, colorDeviation, ranges)) {
    return ReferenceSearchBand(x1, y1, x2, y2, screen, pattern, accuracy,
                               maxFoundCount, colorDeviation);
  }
  const fast_scan::BandJob band{x1,       y1,       x2,       y2,
                                screen,   pattern,  accuracy, maxFoundCount,
                                ranges.data(), colorDeviation};
  HWY_DYNAMIC_DISPATCH(fast_scan::ScanBand)(band, found);
  return found;
}

const char* FastScanTarget() { return HWY_DYNAMIC_DISPATCH(fast_scan::TargetName)(); }

}  // namespace tarvex
#endif  // HWY_ONCE
