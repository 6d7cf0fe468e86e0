// Per-instruction-set helpers of the vectorised band scan: lane arithmetic
// and the split of screen rows into planes. Included by fast_band_scan.cpp
// once for every target it is compiled for.
#if defined(TARVEX_SEARCH_FAST_BAND_SCAN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TARVEX_SEARCH_FAST_BAND_SCAN_INL_H_
#undef TARVEX_SEARCH_FAST_BAND_SCAN_INL_H_
#else
#define TARVEX_SEARCH_FAST_BAND_SCAN_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/image_descriptor.h"
#include "search/screen_planes.h"

HWY_BEFORE_NAMESPACE();
namespace tarvex::fast_scan {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lanes of `s` that lie in [low, low + span]: below `low` the difference
// wraps around to a large value.
template <class D>
HWY_INLINE hn::Mask<D> InWindow(D d, hn::Vec<D> s, std::uint8_t low,
                                std::uint8_t span) {
  const hn::Vec<D> offset = hn::Sub(s, hn::Set(d, low));
  return hn::Eq(hn::Min(offset, hn::Set(d, span)), offset);
}

// Returns `counts` with 1 added to the lanes selected by `mask`: a selected
// lane of a mask as a vector is all ones, that is -1.
template <class D>
HWY_INLINE hn::Vec<D> AddOneWhere(D d, hn::Vec<D> counts, hn::Mask<D> mask) {
  return hn::Sub(counts, hn::VecFromMask(d, mask));
}

// Returns the smallest lane of `v`.
template <class D>
HWY_INLINE int SmallestLane(D /* only its type */, hn::Vec<D> v) {
#if HWY_TARGET == HWY_SCALAR
  return hn::GetLane(v);
#else
  // There is no 8-bit reduction: pair the bytes into 16-bit lanes first.
  const hn::Repartition<std::uint16_t, D> d16;
  const auto pairs = hn::BitCast(d16, v);
  const auto low = hn::And(pairs, hn::Set(d16, 0x00FF));
  const auto high = hn::ShiftRight<8>(pairs);
  return hn::GetLane(hn::MinOfLanes(d16, hn::Min(low, high)));
#endif
}

// Adds the 8-bit lanes of `counts` to the 32-bit `totals`, or, when
// `replace`, stores them there.
template <class D>
HWY_INLINE void AddLanesTo(D d, hn::Vec<D> counts, bool replace,
                           std::uint32_t* totals) {
  HWY_ALIGN std::uint8_t lanes[hn::MaxLanes(d)];
  hn::Store(counts, d, lanes);
  for (std::size_t l = 0; l < hn::Lanes(d); ++l) {
    totals[l] = (replace ? 0 : totals[l]) + lanes[l];
  }
}

// Writes screen row `row` into its planes (see ScreenPlanes), padding
// included.
inline void SplitRowIntoPlanes(const ImageDescriptor& screen, int row,
                               const std::uint8_t corner[3],
                               ScreenPlanes& planes) {
  const hn::ScalableTag<std::uint8_t> d;
  const std::size_t lanes = hn::Lanes(d);
  const std::size_t width = static_cast<std::size_t>(screen.width);
  const std::size_t length = planes.planeLength;
  std::uint8_t* blue = planes.Blue(row);
  std::uint8_t* green = blue + length;
  std::uint8_t* red = green + length;
  std::uint8_t* distance = red + length;
  const std::uint8_t* pixel = screen.Pixel(0, row);
  const auto cornerBlue = hn::Set(d, corner[0]);
  const auto cornerGreen = hn::Set(d, corner[1]);
  const auto cornerRed = hn::Set(d, corner[2]);
  // The distance plane first holds 1 for each corner-coloured pixel.
  std::size_t x = 0;
  for (; x + lanes <= width; x += lanes) {
    hn::Vec<decltype(d)> b, g, r;
    hn::LoadInterleaved3(d, pixel + 3 * x, b, g, r);
    hn::StoreU(b, d, blue + x);
    hn::StoreU(g, d, green + x);
    hn::StoreU(r, d, red + x);
    const auto isCorner =
        hn::And(hn::Eq(b, cornerBlue),
                hn::And(hn::Eq(g, cornerGreen), hn::Eq(r, cornerRed)));
    hn::StoreU(hn::IfThenElseZero(isCorner, hn::Set(d, 1)), d, distance + x);
  }
  for (; x < width; ++x) {
    blue[x] = pixel[3 * x];
    green[x] = pixel[3 * x + 1];
    red[x] = pixel[3 * x + 2];
    distance[x] =
        blue[x] == corner[0] && green[x] == corner[1] && red[x] == corner[2];
  }
  std::fill(blue + width, blue + length, corner[0]);
  std::fill(green + width, green + length, corner[1]);
  std::fill(red + width, red + length, corner[2]);
  std::fill(distance + width, distance + length, 255);
  // Then, from the right, each corner-coloured pixel's distance to the next
  // pixel that is not.
  unsigned next = 255;
  for (std::size_t column = width; column-- > 0;) {
    next = distance[column] != 0 ? std::min(next + 1, 255u) : 0;
    distance[column] = static_cast<std::uint8_t>(next);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tarvex::fast_scan
HWY_AFTER_NAMESPACE();

#endif  // include guard per target
