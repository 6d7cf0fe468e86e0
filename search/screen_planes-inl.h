// Per-instruction-set helpers of the vectorised scans: lane arithmetic
// and the split of screen rows into planes. Included by vector_band_scan.cpp
// once for every target it is compiled for.
#if defined(TARVEX_SEARCH_SCREEN_PLANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TARVEX_SEARCH_SCREEN_PLANES_INL_H_
#undef TARVEX_SEARCH_SCREEN_PLANES_INL_H_
#else
#define TARVEX_SEARCH_SCREEN_PLANES_INL_H_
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

#if HWY_TARGET != HWY_SCALAR
// One step of a min-plus scan from the right within 16 lanes: each lane
// takes the smaller of its own and `kLanes` more than the lane `kLanes` on
// (far away past the end).
template <int kLanes, class D>
HWY_INLINE hn::Vec<D> MinPlusStep(D d, hn::Vec<D> farAway, hn::Vec<D> v) {
  return hn::Min(
      v, hn::SaturatedAdd(hn::CombineShiftRightBytes<kLanes>(d, farAway, v),
                          hn::Set(d, kLanes)));
}
#endif

// Turns the distance plane's first `width` entries, 1 for a pixel of the
// corner colour and 0 for one that is not, into each pixel's distance to
// the next pixel at or right of it that is not (at most 255; the padding
// right of `width`, at 255, counts as corner-coloured).
inline void DistancesFromTheRight(std::size_t width, std::uint8_t* distance) {
#if HWY_TARGET == HWY_SCALAR
  unsigned next = 255;
  for (std::size_t column = width; column-- > 0;) {
    next = distance[column] != 0 ? std::min(next + 1, 255u) : 0;
    distance[column] = static_cast<std::uint8_t>(next);
  }
#else
  if (width == 0) return;
  // Blocks of 16 from the right, each settled within itself by a min-plus
  // scan in doubling steps (entries past the block far away), then
  // completed from the block on its right: entry l of a block with no pixel
  // of another colour at or right of it in the block is 16 - l plus that
  // block's first entry. Four blocks are settled side by side, as their
  // scans are chains of dependent steps; only the completion carries from
  // block to block, several times faster than a column at a time.
  const hn::FixedTag<std::uint8_t, 16> d;
  using V = hn::Vec<decltype(d)>;
  using M = hn::Mask<decltype(d)>;
  const V farAway = hn::Set(d, 255);
  const V zero = hn::Zero(d);
  HWY_ALIGN static constexpr std::uint8_t kToBlockEnd[16] = {
      16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const V toBlockEnd = hn::Load(d, kToBlockEnd);
  const auto settle = [&](std::size_t first, M& inBlock) {
    V v = hn::IfThenElse(hn::Eq(hn::LoadU(d, distance + first), zero), zero,
                         farAway);
    v = MinPlusStep<1>(d, farAway, v);
    v = MinPlusStep<2>(d, farAway, v);
    v = MinPlusStep<4>(d, farAway, v);
    v = MinPlusStep<8>(d, farAway, v);
    inBlock = hn::Lt(v, toBlockEnd);
    return v;
  };
  V right = farAway;  // the completed block on the right: the padding
  const auto complete = [&](std::size_t first, V settled, M inBlock) {
    // Byte 0 of `right` in every lane.
    right = hn::IfThenElse(
        inBlock, settled,
        hn::SaturatedAdd(toBlockEnd, hn::TableLookupBytes(right, zero)));
    hn::StoreU(right, d, distance + first);
  };
  // The blocks may reach into the padding, whose entries stay 255.
  std::ptrdiff_t first = static_cast<std::ptrdiff_t>((width - 1) / 16 * 16);
  for (; first >= 48; first -= 64) {
    M in0, in1, in2, in3;
    const std::size_t at = static_cast<std::size_t>(first);
    const V v0 = settle(at, in0);
    const V v1 = settle(at - 16, in1);
    const V v2 = settle(at - 32, in2);
    const V v3 = settle(at - 48, in3);
    complete(at, v0, in0);
    complete(at - 16, v1, in1);
    complete(at - 32, v2, in2);
    complete(at - 48, v3, in3);
  }
  for (; first >= 0; first -= 16) {
    M inBlock;
    const V v = settle(static_cast<std::size_t>(first), inBlock);
    complete(static_cast<std::size_t>(first), v, inBlock);
  }
#endif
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
  DistancesFromTheRight(width, distance);
}

}  // namespace HWY_NAMESPACE
}  // namespace tarvex::fast_scan
HWY_AFTER_NAMESPACE();

#endif  // include guard per target
