// The unfilter's vector kernels: rows unfiltered as a wavefront, pairs of
// rows in the lanes of SSE2 registers, and where the processor has
// AVX-512, eight rows at a time in wide steps; the crew's threads each take
// a segment of rows. Without SSE2 the rows are unfiltered one by one.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/png_unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#endif

namespace tarvex {

#if defined(__SSE2__)
namespace {

// Pairs of rows in flight at once: each pair one pixel behind the pair
// above, so that their chains of dependent pixels overlap.
constexpr int kPairs = 4;
constexpr int kRowsAtOnce = 2 * kPairs;

// Where a group of rows is read and written: row r of the group reads its
// filtered pixels from raw[r] and writes them to dst[r], RGB rows straight
// into the image as BGR, RGBA rows in place. `above` is the unfiltered row
// above the group, or zeros.
struct GroupRows {
  const std::uint8_t* raw[kRowsAtOnce];
  std::uint8_t* dst[kRowsAtOnce];
  const std::uint8_t* above;
  std::uint32_t width;
};

// Per predictor and pair, the 16-bit lanes that use it: lanes 0-3 the
// pair's upper row's pixel, lanes 4-7 the lower row's.
struct PredictorLanes {
  __m128i sub, up, average, paeth;
};

__m128i LanesOf(std::uint8_t upper, std::uint8_t lower, PngFilter filter) {
  const short u = upper == filter ? -1 : 0;
  const short l = lower == filter ? -1 : 0;
  return _mm_set_epi16(l, l, l, l, u, u, u, u);
}

PredictorLanes LanesFor(std::uint8_t upper, std::uint8_t lower) {
  return {LanesOf(upper, lower, kFilterSub), LanesOf(upper, lower, kFilterUp),
          LanesOf(upper, lower, kFilterAverage),
          LanesOf(upper, lower, kFilterPaeth)};
}

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

inline __m128i Absolute(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}

// The predictor of every lane from its left, above and upper-left values.
inline __m128i Predict(__m128i left, __m128i above, __m128i upperLeft,
                       const PredictorLanes& lanes) {
  __m128i toLeft = _mm_sub_epi16(above, upperLeft);
  __m128i toAbove = _mm_sub_epi16(left, upperLeft);
  __m128i toUpperLeft = _mm_add_epi16(toLeft, toAbove);
  toLeft = Absolute(toLeft);
  toAbove = Absolute(toAbove);
  toUpperLeft = Absolute(toUpperLeft);
  const __m128i smallest =
      _mm_min_epi16(toUpperLeft, _mm_min_epi16(toLeft, toAbove));
  __m128i nearest =
      Select(_mm_cmpeq_epi16(smallest, toAbove), above, upperLeft);
  nearest = Select(_mm_cmpeq_epi16(smallest, toLeft), left, nearest);
  const __m128i average = _mm_srli_epi16(_mm_add_epi16(left, above), 1);
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(nearest, lanes.paeth),
                                   _mm_and_si128(average, lanes.average)),
                      _mm_or_si128(_mm_and_si128(left, lanes.sub),
                                   _mm_and_si128(above, lanes.up)));
}

// A pixel of `bytes` bytes (of 4 read) widened to 16-bit lanes 0-3.
template <int kBytes>
inline __m128i LoadPixel(const std::uint8_t* pixel) {
  std::int32_t value = 0;
  std::memcpy(&value, pixel, kBytes);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(value), _mm_setzero_si128());
}

template <int kBytes>
inline void StorePixel(std::uint8_t* pixel, int value) {
  std::memcpy(pixel, &value, kBytes);
}

// RGB to BGR in each pixel of four lanes.
inline __m128i SwapRedAndBlue(__m128i v) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 0, 1, 2)),
                             _MM_SHUFFLE(3, 0, 1, 2));
}

// Step s of a group: row r unfilters its pixel x = s - r, from what the step
// before gave (`previous`, by pair) and the one before it (`beforePrevious`):
// a pixel's left is its own lane's last value, its above and upper left the
// row above's last two, in the lanes of the same pair or of the pair above.
// kEdge: some row's x lies outside [0, width - 1), where reads and writes
// keep inside the rows; elsewhere each reads and writes a fourth byte, which
// for three-byte pixels is the next pixel's, written at the next step.
template <int kBpp, bool kSwap, bool kEdge>
inline void Step(const GroupRows& rows, int s,
                 const PredictorLanes (&lanes)[kPairs],
                 __m128i (&previous)[kPairs],
                 __m128i (&beforePrevious)[kPairs]) {
  constexpr int kBytes = kEdge ? kBpp : 4;
  const __m128i zero = _mm_setzero_si128();
  const int width = static_cast<int>(rows.width);
  __m128i next[kPairs];
#pragma GCC unroll 8
  for (int k = 0; k < kPairs; ++k) {
    const int upperX = s - 2 * k;
    const int lowerX = upperX - 1;
    const bool upper = !kEdge || (upperX >= 0 && upperX < width);
    const bool lower = !kEdge || (lowerX >= 0 && lowerX < width);
    const std::size_t upperAt = static_cast<std::size_t>(upperX) * kBpp;
    const std::size_t lowerAt = static_cast<std::size_t>(lowerX) * kBpp;
    __m128i raw = _mm_unpacklo_epi64(
        upper ? LoadPixel<kBytes>(rows.raw[2 * k] + upperAt) : zero,
        lower ? LoadPixel<kBytes>(rows.raw[2 * k + 1] + lowerAt) : zero);
    if constexpr (kSwap) raw = SwapRedAndBlue(raw);
    // The upper row's above: the row above the group, or the lower row of
    // the pair above; the lower row's: the upper row of its own pair.
    __m128i above, upperLeft;
    if (k == 0) {
      above = upper ? LoadPixel<kBytes>(rows.above + upperAt) : zero;
      upperLeft = upper && upperX >= 1
                      ? LoadPixel<kBytes>(rows.above + upperAt - kBpp)
                      : zero;
    } else {
      above = _mm_srli_si128(previous[k - 1], 8);
      upperLeft = _mm_srli_si128(beforePrevious[k - 1], 8);
    }
    above = _mm_or_si128(above, _mm_slli_si128(previous[k], 8));
    upperLeft = _mm_or_si128(upperLeft, _mm_slli_si128(beforePrevious[k], 8));
    __m128i pixels = _mm_and_si128(
        _mm_add_epi16(raw, Predict(previous[k], above, upperLeft, lanes[k])),
        _mm_set1_epi16(0xFF));
    const __m128i packed = _mm_packus_epi16(pixels, pixels);
    if (upper) {
      StorePixel<kBytes>(rows.dst[2 * k] + upperAt, _mm_cvtsi128_si32(packed));
    }
    if (lower) {
      StorePixel<kBytes>(rows.dst[2 * k + 1] + lowerAt,
                         _mm_cvtsi128_si32(_mm_srli_si128(packed, 4)));
    }
    if constexpr (kEdge) {
      // Left of a row's first pixel, its lanes hold zeros: what the pixels
      // to their right read as left and upper left.
      if (upperX < 0)
        pixels = _mm_and_si128(pixels, _mm_set_epi32(-1, -1, 0, 0));
      if (lowerX < 0)
        pixels = _mm_and_si128(pixels, _mm_set_epi32(0, 0, -1, -1));
    }
    next[k] = pixels;
  }
#pragma GCC unroll 8
  for (int k = 0; k < kPairs; ++k) {
    beforePrevious[k] = previous[k];
    previous[k] = next[k];
  }
}

#if defined(__x86_64__)
// Vectors pass only between functions compiled for AVX-512, and GCC 12 warns
// of the undefined upper halves its own intrinsics start from.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
// The functions below use AVX-512 and carry this attribute; they run only
// where ProcessorRunsWideSteps() says the processor has it.
#define TARVEX_AVX512_STEPS __attribute__((target("avx512f,avx512bw,avx512vl")))

bool ProcessorRunsWideSteps() {
  return __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl");
}

// A pixel of 4 bytes widened to 16-bit lanes, in every 64-bit lane.
TARVEX_AVX512_STEPS inline __m512i BroadcastPixel(const std::uint8_t* pixel) {
  std::int32_t value = 0;
  std::memcpy(&value, pixel, 4);
  return _mm512_broadcastq_epi64(_mm_cvtepu8_epi16(_mm_cvtsi32_si128(value)));
}

// The pairs' four registers side by side: pair k in 128-bit lane k, so that
// row r's pixel is in 64-bit lane r.
TARVEX_AVX512_STEPS inline __m512i Join(const __m128i (&pairs)[kPairs]) {
  return _mm512_inserti32x4(
      _mm512_inserti32x4(
          _mm512_inserti32x4(_mm512_castsi128_si512(pairs[0]), pairs[1], 1),
          pairs[2], 2),
      pairs[3], 3);
}

TARVEX_AVX512_STEPS inline void Split(__m512i rows, __m128i (&pairs)[kPairs]) {
  pairs[0] = _mm512_castsi512_si128(rows);
  pairs[1] = _mm512_extracti32x4_epi32(rows, 1);
  pairs[2] = _mm512_extracti32x4_epi32(rows, 2);
  pairs[3] = _mm512_extracti32x4_epi32(rows, 3);
}

// The lanes that use one predictor, for all eight rows.
TARVEX_AVX512_STEPS inline __mmask32 MaskOf(
    const PredictorLanes (&lanes)[kPairs], __m128i PredictorLanes::*predictor) {
  const __m128i pairs[kPairs] = {lanes[0].*predictor, lanes[1].*predictor,
                                 lanes[2].*predictor, lanes[3].*predictor};
  return _mm512_movepi16_mask(Join(pairs));
}

// Predict for all eight rows at once: each lane gets its row's predictor,
// none leaving zero.
TARVEX_AVX512_STEPS inline __m512i PredictAll(__m512i left, __m512i above,
                                              __m512i upperLeft, __mmask32 sub,
                                              __mmask32 up, __mmask32 average,
                                              __mmask32 paeth) {
  __m512i toLeft = _mm512_sub_epi16(above, upperLeft);
  __m512i toAbove = _mm512_sub_epi16(left, upperLeft);
  __m512i toUpperLeft = _mm512_add_epi16(toLeft, toAbove);
  toLeft = _mm512_abs_epi16(toLeft);
  toAbove = _mm512_abs_epi16(toAbove);
  toUpperLeft = _mm512_abs_epi16(toUpperLeft);
  // Left where it is nearest, else above where it is nearer than the upper
  // left, else the upper left: ties in that order.
  const __m512i nearest = _mm512_mask_blend_epi16(
      _mm512_cmple_epi16_mask(toLeft, _mm512_min_epi16(toAbove, toUpperLeft)),
      _mm512_mask_blend_epi16(_mm512_cmple_epi16_mask(toAbove, toUpperLeft),
                              upperLeft, above),
      left);
  const __m512i mean = _mm512_srli_epi16(_mm512_add_epi16(left, above), 1);
  __m512i predicted = _mm512_maskz_mov_epi16(sub, left);
  predicted = _mm512_mask_mov_epi16(predicted, up, above);
  predicted = _mm512_mask_mov_epi16(predicted, average, mean);
  return _mm512_mask_mov_epi16(predicted, paeth, nearest);
}

// Where the eight rows' pixels go from one register to eight and back: an
// 8 x 8 transpose of 64-bit lanes, in three rounds of two-source permutes.
TARVEX_AVX512_STEPS inline void Transpose(__m512i (&v)[kRowsAtOnce]) {
  // Round k pairs lanes that differ in bit k of their index.
  const __m512i lowPairs = _mm512_set_epi64(14, 6, 12, 4, 10, 2, 8, 0);
  const __m512i highPairs = _mm512_set_epi64(15, 7, 13, 5, 11, 3, 9, 1);
  const __m512i lowQuads = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
  const __m512i highQuads = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
  const __m512i lowHalves = _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0);
  const __m512i highHalves = _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4);
  __m512i t[kRowsAtOnce];
  for (int i = 0; i < kRowsAtOnce; i += 2) {
    t[i] = _mm512_permutex2var_epi64(v[i], lowPairs, v[i + 1]);
    t[i + 1] = _mm512_permutex2var_epi64(v[i], highPairs, v[i + 1]);
  }
  for (int i = 0; i < kRowsAtOnce; i += 4) {
    for (int k = 0; k < 2; ++k) {
      v[i + k] = _mm512_permutex2var_epi64(t[i + k], lowQuads, t[i + k + 2]);
      v[i + k + 2] =
          _mm512_permutex2var_epi64(t[i + k], highQuads, t[i + k + 2]);
    }
  }
  for (int k = 0; k < 4; ++k) {
    t[k] = _mm512_permutex2var_epi64(v[k], lowHalves, v[k + 4]);
    t[k + 4] = _mm512_permutex2var_epi64(v[k], highHalves, v[k + 4]);
  }
  for (int i = 0; i < kRowsAtOnce; ++i) v[i] = t[i];
}

// Which 16-bit lane each lane of eight widened pixels takes (pixel j in
// 64-bit lane j), from kBpp-byte pixels packed one after another; kSwap:
// red and blue exchanged.
template <int kBpp, bool kSwap>
struct alignas(64) WidenedLanes {
  std::int16_t from[32];
  constexpr WidenedLanes() : from() {
    for (int j = 0; j < 8; ++j) {
      for (int c = 0; c < 4; ++c) {
        const int channel = kSwap && c < 3 ? 2 - c : c;
        from[4 * j + c] = static_cast<std::int16_t>(kBpp * j + channel);
      }
    }
  }
};

// And back, for three-byte pixels: lane 3 j + c of the packed pixels takes
// lane 4 j + c.
struct alignas(64) PackedLanes {
  std::int16_t from[32];
  constexpr PackedLanes() : from() {
    for (int j = 0; j < 8; ++j) {
      for (int c = 0; c < 3; ++c) {
        from[3 * j + c] = static_cast<std::int16_t>(4 * j + c);
      }
    }
  }
};

template <int kBpp>
constexpr __mmask32 kEightPixelsBytes = kBpp == 4 ? ~__mmask32{0}
                                                  : (__mmask32{1} << 24) - 1;

// The 16-bit lanes of the eight pixels at `pixels`, pixel j in 64-bit lane
// j (for three-byte pixels the fourth lane zero).
template <int kBpp, bool kSwap>
TARVEX_AVX512_STEPS inline __m512i LoadEightPixels(const std::uint8_t* pixels) {
  static constexpr WidenedLanes<kBpp, kSwap> kLanes;
  constexpr __mmask32 kUsed = kBpp == 4 ? ~__mmask32{0} : 0x77777777u;
  const __m512i bytes = _mm512_cvtepu8_epi16(
      _mm256_maskz_loadu_epi8(kEightPixelsBytes<kBpp>, pixels));
  return _mm512_maskz_permutexvar_epi16(kUsed, _mm512_load_si512(kLanes.from),
                                        bytes);
}

// The other way: the eight pixels' low bytes, 8 kBpp of them, to `pixels`.
template <int kBpp>
TARVEX_AVX512_STEPS inline void StoreEightPixels(std::uint8_t* pixels,
                                                 __m512i lanes) {
  if constexpr (kBpp == 3) {
    static constexpr PackedLanes kLanes;
    lanes = _mm512_permutexvar_epi16(_mm512_load_si512(kLanes.from), lanes);
  }
  _mm256_mask_storeu_epi8(pixels, kEightPixelsBytes<kBpp>,
                          _mm512_cvtepi16_epi8(lanes));
}

// A group's state in the wide steps: its rows, its last two steps' pixels
// (row r in 64-bit lane r) and the lanes of each predictor.
struct WideGroup {
  const GroupRows* rows;
  __m512i last, beforeLast;
  __mmask32 sub, up, average, paeth;
};

TARVEX_AVX512_STEPS inline WideGroup Widen(
    const GroupRows& rows, const PredictorLanes (&lanes)[kPairs],
    const __m128i (&previous)[kPairs],
    const __m128i (&beforePrevious)[kPairs]) {
  return {&rows,
          Join(previous),
          Join(beforePrevious),
          MaskOf(lanes, &PredictorLanes::sub),
          MaskOf(lanes, &PredictorLanes::up),
          MaskOf(lanes, &PredictorLanes::average),
          MaskOf(lanes, &PredictorLanes::paeth)};
}

TARVEX_AVX512_STEPS inline void Narrow(const WideGroup& group,
                                       __m128i (&previous)[kPairs],
                                       __m128i (&beforePrevious)[kPairs]) {
  Split(group.last, previous);
  Split(group.beforeLast, beforePrevious);
}

// Row 0's pixel from the row above the group, `fromAbove`, in lane 0 and
// each other row's from the row above it in `pixels`.
TARVEX_AVX512_STEPS inline __m512i Lower(__m512i pixels, __m512i fromAbove) {
  return _mm512_alignr_epi64(pixels, fromAbove, kRowsAtOnce - 1);
}

// One step of a group: its eight rows' filtered pixels `raw`, with their
// above and upper left pixels.
TARVEX_AVX512_STEPS inline void WideStep(WideGroup& group, __m512i raw,
                                         __m512i above, __m512i upperLeft) {
  group.beforeLast = group.last;
  group.last = _mm512_and_si512(
      _mm512_add_epi16(raw, PredictAll(group.last, above, upperLeft, group.sub,
                                       group.up, group.average, group.paeth)),
      _mm512_set1_epi16(0xFF));
}

// Eight steps, from step first[g], of each of kGroups groups, all inside
// (every row's pixel in [0, width - 1)): each row's eight filtered pixels
// are loaded at once and turned into the eight steps' registers, the
// steps' results turned back into rows and stored eight pixels a row. The
// groups' steps alternate, so that their chains of dependent pixels
// overlap; a group reads the row above it from memory, so it must lie far
// enough behind the group above, if that is one of them, for its pixels to
// be stored.
template <int kBpp, bool kSwap, int kGroups>
TARVEX_AVX512_STEPS inline void RunBlock(WideGroup (&groups)[kGroups],
                                         const int (&first)[kGroups]) {
  __m512i lanes[kGroups][kRowsAtOnce];
  __m512i aboves[kGroups], upperLefts[kGroups];
  for (int g = 0; g < kGroups; ++g) {
    const GroupRows& rows = *groups[g].rows;
    const int s = first[g];
    for (int r = 0; r < kRowsAtOnce; ++r) {
      lanes[g][r] = LoadEightPixels<kBpp, kSwap>(
          rows.raw[r] + static_cast<std::size_t>(s - r) * kBpp);
    }
    Transpose(lanes[g]);
    const std::size_t x = static_cast<std::size_t>(s) * kBpp;
    aboves[g] = LoadEightPixels<kBpp, false>(rows.above + x);
    upperLefts[g] =
        Lower(groups[g].beforeLast, BroadcastPixel(rows.above + x - kBpp));
  }
#pragma GCC unroll 8
  for (int j = 0; j < kRowsAtOnce; ++j) {
    // Row 0's above at step j into lane 7; a step's upper lefts are the
    // step before's aboves.
    const __m512i which = _mm512_set1_epi64(j);
    for (int g = 0; g < kGroups; ++g) {
      const __m512i above =
          Lower(groups[g].last, _mm512_permutexvar_epi64(which, aboves[g]));
      WideStep(groups[g], lanes[g][j], above, upperLefts[g]);
      upperLefts[g] = above;
      lanes[g][j] = groups[g].last;
    }
  }
  for (int g = 0; g < kGroups; ++g) {
    Transpose(lanes[g]);
    const GroupRows& rows = *groups[g].rows;
    for (int r = 0; r < kRowsAtOnce; ++r) {
      StoreEightPixels<kBpp>(
          rows.dst[r] + static_cast<std::size_t>(first[g] - r) * kBpp,
          lanes[g][r]);
    }
  }
}

// Steps [first, end) of a group, all inside, eight at a time and the rest
// one by one: each of those gathers the rows' filtered pixels, predicts all
// eight at once and writes them back, a row's fourth byte being the next
// pixel's, written at the next step, as in Step. Takes and leaves the
// pairs' registers.
template <int kBpp, bool kSwap>
TARVEX_AVX512_STEPS void RunInsideSteps(const GroupRows& rows, int first,
                                        int end,
                                        const PredictorLanes (&lanes)[kPairs],
                                        __m128i (&previous)[kPairs],
                                        __m128i (&beforePrevious)[kPairs]) {
  WideGroup group[1] = {Widen(rows, lanes, previous, beforePrevious)};
  int s = first;
  for (; s + kRowsAtOnce <= end; s += kRowsAtOnce) {
    const int at[1] = {s};
    RunBlock<kBpp, kSwap, 1>(group, at);
  }
  // Row r's pixel x = s - r is at raw[r] + (s - r) kBpp.
  alignas(64) std::int64_t origins[kRowsAtOnce];
  for (int r = 0; r < kRowsAtOnce; ++r) {
    origins[r] = static_cast<std::int64_t>(
                     reinterpret_cast<std::uintptr_t>(rows.raw[r])) +
                 std::int64_t{s - r} * kBpp;
  }
  __m512i at = _mm512_load_si512(origins);
  const __m512i stride = _mm512_set1_epi64(kBpp);
  for (; s < end; ++s) {
    __m512i raw = _mm512_cvtepu8_epi16(
        _mm512_i64gather_epi32(at, static_cast<const void*>(nullptr), 1));
    if constexpr (kSwap) {
      raw = _mm512_shufflehi_epi16(
          _mm512_shufflelo_epi16(raw, _MM_SHUFFLE(3, 0, 1, 2)),
          _MM_SHUFFLE(3, 0, 1, 2));
    }
    const std::size_t x = static_cast<std::size_t>(s) * kBpp;
    WideStep(group[0], raw,
             Lower(group[0].last, BroadcastPixel(rows.above + x)),
             Lower(group[0].beforeLast, BroadcastPixel(rows.above + x - kBpp)));
    alignas(32) std::int32_t packed[kRowsAtOnce];
    _mm256_store_si256(reinterpret_cast<__m256i*>(packed),
                       _mm512_cvtepi16_epi8(group[0].last));
    for (int r = 0; r < kRowsAtOnce; ++r) {
      std::memcpy(rows.dst[r] + static_cast<std::size_t>(s - r) * kBpp,
                  &packed[r], 4);
    }
    at = _mm512_add_epi64(at, stride);
  }
  Narrow(group[0], previous, beforePrevious);
}

// `blocks` blocks of eight inside steps of two groups, from steps
// upperFirst and lowerFirst: the lower group, whose row above is the upper
// group's last, far enough behind for each block to read pixels the upper
// group stored two blocks earlier.
template <int kBpp, bool kSwap>
TARVEX_AVX512_STEPS void RunInsidePair(
    const GroupRows& upper, const PredictorLanes (&upperLanes)[kPairs],
    __m128i (&upperPrevious)[kPairs], __m128i (&upperBeforePrevious)[kPairs],
    int upperFirst, const GroupRows& lower,
    const PredictorLanes (&lowerLanes)[kPairs],
    __m128i (&lowerPrevious)[kPairs], __m128i (&lowerBeforePrevious)[kPairs],
    int lowerFirst, int blocks) {
  WideGroup groups[2] = {
      Widen(upper, upperLanes, upperPrevious, upperBeforePrevious),
      Widen(lower, lowerLanes, lowerPrevious, lowerBeforePrevious)};
  for (int n = 0; n < blocks; ++n) {
    const int at[2] = {upperFirst + n * kRowsAtOnce,
                       lowerFirst + n * kRowsAtOnce};
    RunBlock<kBpp, kSwap, 2>(groups, at);
  }
  Narrow(groups[0], upperPrevious, upperBeforePrevious);
  Narrow(groups[1], lowerPrevious, lowerBeforePrevious);
}
#endif

// The steps of a group at the start of its rows, [0, kRowsAtOnce - 1), and
// at their end, from width - 1 on: those where some row's pixel lies
// outside [0, width - 1). Every row's pixel lies inside in between; the
// steps run until the last row's last pixel, s = width - 1 + kRowsAtOnce - 1.
// Runs the start steps; returns the first step after them.
template <int kBpp, bool kSwap>
int RunStartSteps(const GroupRows& rows, const PredictorLanes (&lanes)[kPairs],
                  __m128i (&previous)[kPairs],
                  __m128i (&beforePrevious)[kPairs]) {
  const int end =
      std::min<int>(kRowsAtOnce - 1, static_cast<int>(rows.width) - 1);
  for (int s = 0; s < end; ++s) {
    Step<kBpp, kSwap, true>(rows, s, lanes, previous, beforePrevious);
  }
  return end;
}

// The steps from s on: the inside ones, eight rows to a register where the
// processor has AVX-512, and then the end ones.
template <int kBpp, bool kSwap>
void RunRemainingSteps(const GroupRows& rows,
                       const PredictorLanes (&lanes)[kPairs],
                       __m128i (&previous)[kPairs],
                       __m128i (&beforePrevious)[kPairs], int s) {
  const int width = static_cast<int>(rows.width);
#if defined(__x86_64__)
  if (s < width - 1 && ProcessorRunsWideSteps()) {
    RunInsideSteps<kBpp, kSwap>(rows, s, width - 1, lanes, previous,
                                beforePrevious);
    s = width - 1;
  }
#endif
  for (; s < width - 1; ++s) {
    Step<kBpp, kSwap, false>(rows, s, lanes, previous, beforePrevious);
  }
  for (; s < width + kRowsAtOnce - 1; ++s) {
    Step<kBpp, kSwap, true>(rows, s, lanes, previous, beforePrevious);
  }
}

// Runs every step of a group.
template <int kBpp, bool kSwap>
void RunGroup(const GroupRows& rows, const PredictorLanes (&lanes)[kPairs]) {
  __m128i previous[kPairs] = {}, beforePrevious[kPairs] = {};
  const int s =
      RunStartSteps<kBpp, kSwap>(rows, lanes, previous, beforePrevious);
  RunRemainingSteps<kBpp, kSwap>(rows, lanes, previous, beforePrevious, s);
}

// Runs every step of two groups, the lower one's row above being the upper
// one's last: where the processor has AVX-512 and the rows are wide enough,
// the lower group follows the upper one kLowerLag steps behind, their
// inside steps alternating; otherwise one group after the other.
constexpr int kLowerLag = 3 * kRowsAtOnce;

template <int kBpp, bool kSwap>
void RunGroupPair(const GroupRows& upper,
                  const PredictorLanes (&upperLanes)[kPairs],
                  const GroupRows& lower,
                  const PredictorLanes (&lowerLanes)[kPairs]) {
#if defined(__x86_64__)
  const int insideEnd = static_cast<int>(upper.width) - 1;
  const int blocks = (insideEnd - (kRowsAtOnce - 1) - kLowerLag) / kRowsAtOnce;
  if (blocks > 0 && ProcessorRunsWideSteps()) {
    __m128i upperPrevious[kPairs] = {}, upperBeforePrevious[kPairs] = {};
    __m128i lowerPrevious[kPairs] = {}, lowerBeforePrevious[kPairs] = {};
    int upperAt = RunStartSteps<kBpp, kSwap>(upper, upperLanes, upperPrevious,
                                             upperBeforePrevious);
    RunInsideSteps<kBpp, kSwap>(upper, upperAt, upperAt + kLowerLag, upperLanes,
                                upperPrevious, upperBeforePrevious);
    upperAt += kLowerLag;
    // The upper group's last row has its first pixels stored by now.
    const int lowerAt = RunStartSteps<kBpp, kSwap>(
        lower, lowerLanes, lowerPrevious, lowerBeforePrevious);
    RunInsidePair<kBpp, kSwap>(
        upper, upperLanes, upperPrevious, upperBeforePrevious, upperAt, lower,
        lowerLanes, lowerPrevious, lowerBeforePrevious, lowerAt, blocks);
    RunRemainingSteps<kBpp, kSwap>(upper, upperLanes, upperPrevious,
                                   upperBeforePrevious,
                                   upperAt + blocks * kRowsAtOnce);
    RunRemainingSteps<kBpp, kSwap>(lower, lowerLanes, lowerPrevious,
                                   lowerBeforePrevious,
                                   lowerAt + blocks * kRowsAtOnce);
    return;
  }
#endif
  RunGroup<kBpp, kSwap>(upper, upperLanes);
  RunGroup<kBpp, kSwap>(lower, lowerLanes);
}

// Rows [first, end) of an image, unfiltered eight at a time on one thread.
// `first` is the image's first row or one whose filter reads nothing of the
// row above (none, sub), so that no other segment's rows are read.
template <int kBpp, bool kSwap>
class Segment {
 public:
  Segment(const FilteredRows& rows, ImageDescriptor& image)
      : rows_(rows),
        image_(image),
        zeros_(std::size_t{rows.width} * kBpp, 0),
        spare_(zeros_.size(), 0) {}

  // Two groups at a time where the segment has rows for both.
  void Unfilter(std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t y = first; y < end;) {
      const std::uint32_t upperEnd = y + kRowsAtOnce;
      if (upperEnd < end) {
        GroupRows upper, lower;
        PredictorLanes upperLanes[kPairs], lowerLanes[kPairs];
        Prepare(y, end, y == first, upper, upperLanes);
        Prepare(upperEnd, end, false, lower, lowerLanes);
        RunGroupPair<kBpp, kSwap>(upper, upperLanes, lower, lowerLanes);
        Finish(y, std::min<std::uint32_t>(upperEnd + kRowsAtOnce, end));
        y = upperEnd + kRowsAtOnce;
      } else {
        GroupRows group;
        PredictorLanes lanes[kPairs];
        Prepare(y, end, y == first, group, lanes);
        RunGroup<kBpp, kSwap>(group, lanes);
        Finish(y, std::min(upperEnd, end));
        y = upperEnd;
      }
    }
  }

 private:
  std::uint8_t* DstOf(std::uint32_t y) const {
    return kSwap ? image_.Pixel(0, static_cast<std::int32_t>(y))
                 : FilteredRowOf(rows_, y) + 1;
  }

  // The group of rows from y.
  void Prepare(std::uint32_t y, std::uint32_t end, bool segmentStart,
               GroupRows& group, PredictorLanes (&lanes)[kPairs]) {
    // A segment's first row reads no row above: zeros stand for it.
    group.above = segmentStart ? zeros_.data() : DstOf(y - 1);
    group.width = rows_.width;
    std::uint8_t filters[kRowsAtOnce];
    for (int r = 0; r < kRowsAtOnce; ++r) {
      const std::uint32_t row = y + static_cast<std::uint32_t>(r);
      // Rows past the segment's: zeros filtered by none, unfiltered into a
      // row of their own.
      const bool inside = row < end;
      filters[r] =
          inside ? FilteredRowOf(rows_, row)[0] : std::uint8_t{kFilterNone};
      group.raw[r] = inside ? FilteredRowOf(rows_, row) + 1 : zeros_.data();
      group.dst[r] = inside ? DstOf(row) : spare_.data();
    }
    for (int k = 0; k < kPairs; ++k) {
      lanes[k] = LanesFor(filters[2 * k], filters[2 * k + 1]);
    }
  }

  // RGBA rows [y, last), unfiltered in place, into the image.
  void Finish(std::uint32_t y, std::uint32_t last) {
    if constexpr (!kSwap) {
      for (std::uint32_t row = y; row < last; ++row) {
        CopyRowAsBgr(DstOf(row), rows_.width, kBpp,
                     image_.Pixel(0, static_cast<std::int32_t>(row)));
      }
    }
  }

  const FilteredRows& rows_;
  ImageDescriptor& image_;
  const std::vector<std::uint8_t> zeros_;
  std::vector<std::uint8_t> spare_;  // this thread's own
};

// Segments are at least this many groups of rows high, or a thread's share
// of the image divided by this many, whichever is more.
constexpr std::uint32_t kLeastGroups = 2;
constexpr std::uint32_t kSegmentsAThread = 8;

// Returns the segments of the image, largest first, as [first, end) rows:
// each after the first begins at a row filtered by none or sub, which reads
// nothing of the row above, at the first such row once the segment has its
// least height. The largest go first so that the threads finish together:
// a long run of rows that each read the row above is one segment, and it
// bounds how soon they can.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Segments(
    const FilteredRows& rows, int threads) {
  const std::uint32_t least = std::max<std::uint32_t>(
      kLeastGroups * kRowsAtOnce,
      rows.height / (static_cast<std::uint32_t>(threads) * kSegmentsAThread));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> segments;
  std::uint32_t first = 0;
  for (std::uint32_t y = 1; y < rows.height && threads > 1; ++y) {
    const std::uint8_t filter = FilteredRowOf(rows, y)[0];
    if (y - first >= least && (filter == kFilterNone || filter == kFilterSub)) {
      segments.emplace_back(first, y);
      first = y;
    }
  }
  segments.emplace_back(first, rows.height);
  std::stable_sort(segments.begin(), segments.end(),
                   [](const auto& a, const auto& b) {
                     return a.second - a.first > b.second - b.first;
                   });
  return segments;
}

template <int kBpp, bool kSwap>
bool UnfilterGroups(const FilteredRows& rows, ImageDescriptor& image,
                    UnfilterCrew& crew, int threads) {
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    if (FilteredRowOf(rows, y)[0] > kFilterPaeth) return false;
  }
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> pieces =
      Segments(rows, threads);
  const int segments = static_cast<int>(pieces.size());
  // The segments go to whichever thread is free; none waits for another.
  std::atomic<int> next{0};
  crew.Run([&] {
    Segment<kBpp, kSwap> segment(rows, image);
    for (int n = next++; n < segments; n = next++) {
      const auto& [first, end] = pieces[static_cast<std::size_t>(n)];
      segment.Unfilter(first, end);
      if (rows.scratch) {
        // Done with, the rows are written over by the thread whose caches
        // hold them. Left as read, their lines stay shared among these
        // threads' caches, and the next inflate into the block pays to take
        // each back, which costs it far more than the zeroing costs here.
        std::memset(FilteredRowOf(rows, first), 0,
                    static_cast<std::size_t>(FilteredRowOf(rows, end) -
                                             FilteredRowOf(rows, first)));
      }
    }
  });
  return true;
}

}  // namespace

bool UnfilterCrew::UnfilterToBgr(const FilteredRows& rows,
                                 ImageDescriptor& image) {
  const int threads = threads_;
  // RGB pixels go straight to the image; RGBA ones keep their alpha, which
  // the row below needs, in place.
  return rows.channels == 3
             ? UnfilterGroups<3, true>(rows, image, *this, threads)
             : UnfilterGroups<4, false>(rows, image, *this, threads);
}
#else
bool UnfilterCrew::UnfilterToBgr(const FilteredRows& rows,
                                 ImageDescriptor& image) {
  return UnfilterToBgrByRows(rows, image);
}
#endif

}  // namespace tarvex
