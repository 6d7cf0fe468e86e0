#include "search/avx512_band_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Vectors pass between the functions below, all compiled for AVX-512: the
// calling convention they would change for others never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12 warns of the undefined upper halves its own intrinsics start from.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace tarvex::fast_scan {
namespace {

constexpr int kLanes = 64;  // candidates a lane group

}  // namespace

#if defined(__x86_64__)

// Every function that uses the AVX-512 instructions carries this attribute,
// and only those: the rest of the program is built for any x86-64 and
// calls them only on a processor that has the features.
#define TARVEX_AVX512    \
  __attribute__((target( \
      "avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2")))

namespace {

// Byte indices that pick channel `channel` of 64 interleaved pixels: from the
// first two 64-byte blocks (`fromFirstTwo`), or, for the lanes whose byte
// lies in the third block, from that one.
struct DeinterleaveIndices {
  alignas(64) std::uint8_t fromFirstTwo[kLanes];
  alignas(64) std::uint8_t fromThird[kLanes];
  std::uint64_t thirdLanes;
};

constexpr DeinterleaveIndices IndicesOfChannel(int channel) {
  DeinterleaveIndices indices{};
  for (int lane = 0; lane < kLanes; ++lane) {
    const int byte = 3 * lane + channel;
    if (byte < 2 * kLanes) {
      indices.fromFirstTwo[lane] = static_cast<std::uint8_t>(byte);
    } else {
      indices.fromThird[lane] = static_cast<std::uint8_t>(byte - 2 * kLanes);
      indices.thirdLanes |= std::uint64_t{1} << lane;
    }
  }
  return indices;
}

constexpr std::array<DeinterleaveIndices, 3> kDeinterleave = {
    IndicesOfChannel(0), IndicesOfChannel(1), IndicesOfChannel(2)};

struct LaneNumbers {
  alignas(64) std::uint8_t lanes[kLanes];
};

constexpr LaneNumbers MakeLaneNumbers() {
  LaneNumbers numbers{};
  for (int lane = 0; lane < kLanes; ++lane) {
    numbers.lanes[lane] = static_cast<std::uint8_t>(lane);
  }
  return numbers;
}

constexpr LaneNumbers kLaneNumbers = MakeLaneNumbers();

// 64 - l: lane l's distance to the first lane of the block on the right.
constexpr LaneNumbers MakeDistancesToBlockEnd() {
  LaneNumbers numbers{};
  for (int lane = 0; lane < kLanes; ++lane) {
    numbers.lanes[lane] = static_cast<std::uint8_t>(kLanes - lane);
  }
  return numbers;
}

constexpr LaneNumbers kToBlockEnd = MakeDistancesToBlockEnd();

// Lane l: 8 (l % 8) + 7, the last byte of qword l % 8.
constexpr LaneNumbers MakeLastBytesOfQwords() {
  LaneNumbers numbers{};
  for (int lane = 0; lane < kLanes; ++lane) {
    numbers.lanes[lane] = static_cast<std::uint8_t>(8 * (lane % 8) + 7);
  }
  return numbers;
}

constexpr LaneNumbers kLastBytesOfQwords = MakeLastBytesOfQwords();

// Lane l: l / 8, the qword it lies in.
constexpr LaneNumbers MakeQwordsOfLanes() {
  LaneNumbers numbers{};
  for (int lane = 0; lane < kLanes; ++lane) {
    numbers.lanes[lane] = static_cast<std::uint8_t>(lane / 8);
  }
  return numbers;
}

constexpr LaneNumbers kQwordsOfLanes = MakeQwordsOfLanes();

TARVEX_AVX512 inline __m512i Load(const void* bytes) {
  return _mm512_loadu_si512(bytes);
}

TARVEX_AVX512 inline __mmask64 FirstLanes(int count) {
  return count >= kLanes ? ~__mmask64{0} : _bzhi_u64(~std::uint64_t{0}, count);
}

// Channel `channel` of the 64 pixels in `first`, `second` and `third`.
TARVEX_AVX512 inline __m512i Channel(int channel, __m512i first, __m512i second,
                                     __m512i third) {
  const DeinterleaveIndices& indices =
      kDeinterleave[static_cast<std::size_t>(channel)];
  const __m512i low =
      _mm512_permutex2var_epi8(first, Load(indices.fromFirstTwo), second);
  return _mm512_mask_permutexvar_epi8(low, indices.thirdLanes,
                                      Load(indices.fromThird), third);
}

// The `count` pixels (at most 64) from `pixels` on as three 64-byte blocks,
// 0 past them: nothing past the last pixel is read.
struct PixelBlocks {
  __m512i first, second, third;
};

TARVEX_AVX512 inline PixelBlocks LoadPixels(const std::uint8_t* pixels,
                                            int count) {
  const int bytes = 3 * count;
  return {_mm512_maskz_loadu_epi8(FirstLanes(std::min(bytes, 64)), pixels),
          _mm512_maskz_loadu_epi8(FirstLanes(std::clamp(bytes - 64, 0, 64)),
                                  pixels + 64),
          _mm512_maskz_loadu_epi8(FirstLanes(std::clamp(bytes - 128, 0, 64)),
                                  pixels + 128)};
}

// Lane 0 of `v` in every lane.
TARVEX_AVX512 inline __m512i BroadcastFirst(__m512i v) {
  return _mm512_broadcastb_epi8(_mm512_castsi512_si128(v));
}

// One block of 64 pixels of a row, its distances and next colours settled
// as far as the block itself tells: for the lanes with a pixel not of the
// corner colour at or right of them in the block (`inBlock`); the others
// take theirs from the block on the right (CompleteFromRight).
struct SplitBlock {
  __m512i distance;
  __m512i nextBlue, nextGreen, nextRed;
  __mmask64 inBlock;
  __m512i blue, green, red;  // the block's own colours
  __m512i run;               // completed: each lane's distance to its run's end
};

// Writes block `x` of `pixels` (a row `width` pixels wide) into the blue,
// green and red planes from `blue` on, `length` bytes apart, and returns it
// settled within itself.
//
// The first lane at or right of lane l not of the corner colour is the k-th
// such lane of the block, k being how many lie left of l: the lanes not of
// the corner colour are packed in order (VPCOMPRESSB) and looked up by k.
// The counts left of each lane are prefix sums of 0/1 bytes, each qword's
// by one multiply, the qwords' own sums by another. Its chain of dependent
// steps is half as long as that of a min-plus scan in six shifts, which
// measured slower.
TARVEX_AVX512 inline SplitBlock SettleBlock(const std::uint8_t* pixels, int x,
                                            int width, std::uint8_t* blue,
                                            std::size_t length,
                                            const __m512i cornerChannel[3]) {
  const int count = std::min(kLanes, width - x);
  const auto [first, second, third] = LoadPixels(pixels + 3 * x, count);
  __m512i b = Channel(0, first, second, third);
  __m512i g = Channel(1, first, second, third);
  __m512i r = Channel(2, first, second, third);
  if (count < kLanes) {
    // Lanes past the edge take the padding's corner colour.
    const __mmask64 valid = FirstLanes(count);
    b = _mm512_mask_blend_epi8(valid, cornerChannel[0], b);
    g = _mm512_mask_blend_epi8(valid, cornerChannel[1], g);
    r = _mm512_mask_blend_epi8(valid, cornerChannel[2], r);
  }
  _mm512_storeu_si512(blue + x, b);
  _mm512_storeu_si512(blue + length + x, g);
  _mm512_storeu_si512(blue + 2 * length + x, r);
  // Not 0 where the pixel is not of the corner colour.
  const __m512i differs =
      _mm512_or_si512(_mm512_or_si512(_mm512_xor_si512(b, cornerChannel[0]),
                                      _mm512_xor_si512(g, cornerChannel[1])),
                      _mm512_xor_si512(r, cornerChannel[2]));
  const __mmask64 notCorner = _mm512_test_epi8_mask(differs, differs);
  const __m512i ones = _mm512_min_epu8(differs, _mm512_set1_epi8(1));
  // Byte j of a qword times 0x0101010101010101 is the sum of bytes 0 to j
  // (at most 8: nothing carries); times 0x0101010101010100, of bytes 0 to
  // j - 1.
  const __m512i toEach = _mm512_set1_epi64(0x0101010101010101);
  const __m512i beforeEach = _mm512_set1_epi64(0x0101010101010100);
  const __m512i leftInQword = _mm512_mullo_epi64(ones, beforeEach);
  const __m512i throughQword = _mm512_mullo_epi64(ones, toEach);
  // Every qword: the qwords' counts in bytes 0-7, then in byte q the count
  // of qwords 0 to q - 1.
  const __m512i qwordCounts =
      _mm512_permutexvar_epi8(Load(kLastBytesOfQwords.lanes), throughQword);
  const __m512i qwordsBefore = _mm512_mullo_epi64(qwordCounts, beforeEach);
  const __m512i left = _mm512_add_epi8(
      leftInQword,
      _mm512_permutexvar_epi8(Load(kQwordsOfLanes.lanes), qwordsBefore));
  const __m512i lanes = Load(kLaneNumbers.lanes);
  // 255 past the last lane not of the corner colour: no such lane right.
  const __m512i notCornerLanes = _mm512_mask_compress_epi8(
      _mm512_set1_epi8(static_cast<char>(255)), notCorner, lanes);
  const __m512i target = _mm512_permutexvar_epi8(left, notCornerLanes);
  // The distance counts only in the block's settled lanes.
  return {_mm512_sub_epi8(target, lanes),
          _mm512_permutexvar_epi8(target, b),
          _mm512_permutexvar_epi8(target, g),
          _mm512_permutexvar_epi8(target, r),
          _mm512_cmplt_epu8_mask(target, _mm512_set1_epi8(kLanes)),
          b,
          g,
          r,
          _mm512_setzero_si512()};
}

// Completes `block` (block `x`) from `right`, the completed block on its
// right: lanes not settled within the block are 64 - l plus its first
// lane's distance away from the next pixel not of the corner colour, which
// is its first lane's next colour. Stores the distances and next colours a
// column to the left, and leaves the completed block in `right`.
// Stores `completed` as entry x - 1 on of a shifted plane.
TARVEX_AVX512 inline void StoreShifted(std::uint8_t* plane, int x,
                                       __m512i completed) {
  if (x == 0) {
    // Column 0's entry would fall before the plane.
    _mm512_mask_storeu_epi8(plane - 1, ~__mmask64{1}, completed);
  } else {
    _mm512_storeu_si512(plane + x - 1, completed);
  }
}

// Lane l + k of `v` in lane l, 255 past the block.
TARVEX_AVX512 inline __m512i FromLanesOn(__m512i v, int k) {
  return _mm512_permutex2var_epi8(
      v, _mm512_add_epi8(Load(kLaneNumbers.lanes), _mm512_set1_epi8(k)),
      _mm512_set1_epi8(static_cast<char>(255)));
}

// Each lane's distance to the end of its run of one colour in `block`
// (`right` the completed block on its right): 0 where the pixel on the
// right has another colour; a min-plus scan within the block, completed
// from the right block's lane 0 as the distances are.
TARVEX_AVX512 inline __m512i CompleteRun(const SplitBlock& block,
                                         const SplitBlock& right) {
  const __m512i next =
      _mm512_add_epi8(Load(kLaneNumbers.lanes), _mm512_set1_epi8(1));
  const __mmask64 ends =
      _mm512_cmpneq_epi8_mask(
          block.blue, _mm512_permutex2var_epi8(block.blue, next, right.blue)) |
      _mm512_cmpneq_epi8_mask(
          block.green,
          _mm512_permutex2var_epi8(block.green, next, right.green)) |
      _mm512_cmpneq_epi8_mask(
          block.red, _mm512_permutex2var_epi8(block.red, next, right.red));
  __m512i v =
      _mm512_maskz_mov_epi8(~ends, _mm512_set1_epi8(static_cast<char>(255)));
  for (int k = 1; k < kLanes; k *= 2) {
    v = _mm512_min_epu8(
        v, _mm512_adds_epu8(FromLanesOn(v, k),
                            _mm512_set1_epi8(static_cast<char>(k))));
  }
  const __m512i toBlockEnd = Load(kToBlockEnd.lanes);
  return _mm512_mask_blend_epi8(
      _mm512_cmplt_epu8_mask(v, toBlockEnd),
      _mm512_adds_epu8(toBlockEnd, BroadcastFirst(right.run)), v);
}

template <bool kRuns>
TARVEX_AVX512 inline void CompleteFromRight(const SplitBlock& block,
                                            SplitBlock& right, int x,
                                            std::uint8_t* blue,
                                            std::size_t length) {
  if constexpr (kRuns) {
    right.run = CompleteRun(block, right);
    StoreShifted(blue + 7 * length, x, right.run);
    right.blue = block.blue;
    right.green = block.green;
    right.red = block.red;
  }
  right.distance = _mm512_mask_blend_epi8(
      block.inBlock,
      _mm512_adds_epu8(Load(kToBlockEnd.lanes), BroadcastFirst(right.distance)),
      block.distance);
  right.nextBlue = _mm512_mask_blend_epi8(
      block.inBlock, BroadcastFirst(right.nextBlue), block.nextBlue);
  right.nextGreen = _mm512_mask_blend_epi8(
      block.inBlock, BroadcastFirst(right.nextGreen), block.nextGreen);
  right.nextRed = _mm512_mask_blend_epi8(
      block.inBlock, BroadcastFirst(right.nextRed), block.nextRed);
  const __m512i completed[4] = {right.distance, right.nextBlue, right.nextGreen,
                                right.nextRed};
  for (int plane = 0; plane < 4; ++plane) {
    StoreShifted(blue + (3 + plane) * length, x, completed[plane]);
  }
}

// Writes screen row `row` into its seven planes, from the right. Each block
// is settled within itself, then completed from the block on its right;
// only that last step carries from block to block, so the processor
// settles the next blocks while it completes one (four blocks written side
// by side in the loop measured slower).
TARVEX_AVX512 void SplitRow(const ImageDescriptor& screen, int row,
                            const std::uint8_t corner[3],
                            ScreenPlanes& planes) {
  const std::size_t length = planes.planeLength;
  std::uint8_t* const blue = planes.Blue(row);
  const int width = screen.width;
  const std::uint8_t* const pixels = screen.Pixel(0, row);
  const __m512i cornerChannel[3] = {
      _mm512_set1_epi8(static_cast<char>(corner[0])),
      _mm512_set1_epi8(static_cast<char>(corner[1])),
      _mm512_set1_epi8(static_cast<char>(corner[2]))};
  // The padding, past the right edge: corner-coloured, at distance 255,
  // one run (the shifted planes' from their entry width - 1 on).
  const bool runs = planes.planeCount >= kAvx512TolerantPlaneCount;
  for (int plane = 0; plane < planes.planeCount; ++plane) {
    const std::uint8_t value =
        plane == 3 || plane == 7 ? 255 : corner[plane < 3 ? plane : plane - 4];
    const int from = plane < 3 ? width : width - 1;
    std::memset(blue + plane * length + from, value, length - from);
  }
  // Right of the row: the padding.
  const __m512i farAway = _mm512_set1_epi8(static_cast<char>(255));
  SplitBlock right{
      farAway,          cornerChannel[0], cornerChannel[1], cornerChannel[2], 0,
      cornerChannel[0], cornerChannel[1], cornerChannel[2], farAway};
  for (int x = (width - 1) / kLanes * kLanes; x >= 0; x -= kLanes) {
    const SplitBlock block =
        SettleBlock(pixels, x, width, blue, length, cornerChannel);
    if (runs) {
      CompleteFromRight<true>(block, right, x, blue, length);
    } else {
      CompleteFromRight<false>(block, right, x, blue, length);
    }
  }
}

// The counts of one candidate row's lane groups of 64 candidates, in the
// band task's scratch (Avx512ScratchBytes): 8-bit counters, and 32-bit
// totals that take them over before they could overflow. Group g's lanes
// are entries [64 g, 64 g + 64).
struct RowCounts {
  RowCounts(int groupCount, std::uint8_t* scratch)
      : groups(groupCount),
        lanes(static_cast<std::size_t>(groupCount) * kLanes),
        matched(scratch),
        failed(scratch + lanes),
        wideMatched(reinterpret_cast<std::uint32_t*>(scratch + 2 * lanes)),
        wideFailed(wideMatched + lanes),
        out(reinterpret_cast<std::uint64_t*>(wideFailed + lanes)),
        extra(reinterpret_cast<int*>(out + groupCount)),
        wide(reinterpret_cast<std::uint8_t*>(extra + groupCount)) {}

  void Clear() {
    std::memset(matched, 0, 2 * lanes);
    std::fill(out, out + groups, 0);
    std::fill(extra, extra + groups, 0);
    std::fill(wide, wide + groups, 0);
    rows = 0;
    mostExtra = 0;
  }

  int groups;
  std::size_t lanes;
  // The 8-bit counters, each group's on a cache line of its own.
  std::uint8_t* matched;
  std::uint8_t* failed;
  std::uint32_t* wideMatched;  // where wide[g]
  std::uint32_t* wideFailed;
  // Group g's lanes out of reach of the accuracy: compared no more, never
  // hits.
  std::uint64_t* out;
  // A lane of group g has gained at most rows + extra[g] since the group's
  // 8-bit counters were last flushed: a pattern row adds at most 1 to all,
  // each step of a walk at most 1 to the group's.
  int* extra;
  std::uint8_t* wide;  // whether group g's 32-bit totals are used
  int rows = 0;
  int mostExtra = 0;  // at least every extra[g]
  // A lane with more failed rows than this is out of reach (255: none is).
  int mostFailures = 255;
};

// Moves group g's 8-bit counts (its matched ones in `matched`) into its
// 32-bit totals.
TARVEX_AVX512 inline void FlushGroup(RowCounts& counts, int g,
                                     __m512i& matched) {
  const std::size_t first = static_cast<std::size_t>(g) * kLanes;
  std::uint32_t* const wideMatched = counts.wideMatched + first;
  std::uint32_t* const wideFailed = counts.wideFailed + first;
  if (counts.wide[static_cast<std::size_t>(g)] == 0) {
    std::fill(wideMatched, wideMatched + kLanes, 0);
    std::fill(wideFailed, wideFailed + kLanes, 0);
    counts.wide[static_cast<std::size_t>(g)] = 1;
  }
  alignas(64) std::uint8_t matchedLanes[kLanes];
  _mm512_store_si512(matchedLanes, matched);
  std::uint8_t* const failed = counts.failed + first;
  for (int l = 0; l < kLanes; ++l) {
    wideMatched[l] += matchedLanes[l];
    wideFailed[l] += failed[l];
  }
  std::fill(failed, failed + kLanes, 0);
  matched = _mm512_setzero_si512();
  counts.extra[static_cast<std::size_t>(g)] = -counts.rows;
}

// Makes room in group g's counters for a gain of at most 1 a lane, keeping
// one more spare for the row's failure counted after a walk.
TARVEX_AVX512 inline void MakeRoomForOne(RowCounts& counts, int g,
                                         __m512i& matched) {
  int& extra = counts.extra[static_cast<std::size_t>(g)];
  if (counts.rows + extra >= 253) FlushGroup(counts, g, matched);
  ++extra;
  counts.mostExtra = std::max(counts.mostExtra, extra);
}

// Ends a pattern row for every group, flushing all of them first when the
// next row could overflow one.
TARVEX_AVX512 inline void EndPatternRow(RowCounts& counts) {
  if (++counts.rows + counts.mostExtra < 253) return;
  const int groups = counts.groups;
  for (int g = 0; g < groups; ++g) {
    std::uint8_t* const matched =
        counts.matched + static_cast<std::size_t>(g) * kLanes;
    __m512i lanes = Load(matched);
    FlushGroup(counts, g, lanes);
    _mm512_storeu_si512(matched, lanes);
  }
  std::fill(counts.extra, counts.extra + counts.groups, 0);
  counts.rows = 0;
  counts.mostExtra = 0;
}

// Adds 1 to the failed count of the lanes in `lanes` of group g.
TARVEX_AVX512 inline void CountFailed(RowCounts& counts, int g,
                                      __mmask64 lanes) {
  std::uint8_t* const failed =
      counts.failed + static_cast<std::size_t>(g) * kLanes;
  const __m512i before = Load(failed);
  _mm512_storeu_si512(
      failed, _mm512_mask_add_epi8(before, lanes, before, _mm512_set1_epi8(1)));
}

// The smallest of the 64 lanes of `v`.
TARVEX_AVX512 inline int SmallestLane(__m512i v) {
  const __m256i half = _mm256_min_epu8(_mm512_castsi512_si256(v),
                                       _mm512_extracti64x4_epi64(v, 1));
  __m128i quarter = _mm_min_epu8(_mm256_castsi256_si128(half),
                                 _mm256_extracti128_si256(half, 1));
  quarter = _mm_min_epu8(quarter, _mm_srli_epi16(quarter, 8));
  return _mm_cvtsi128_si32(
             _mm_minpos_epu16(_mm_and_si128(quarter, _mm_set1_epi16(0xFF)))) &
         0xFFFF;
}

// Lanes of `lanes` whose screen value at `screen` passes pattern value `p`.
template <bool kExact>
TARVEX_AVX512 inline __mmask64 ChannelPasses(__mmask64 lanes,
                                             const std::uint8_t* screen,
                                             std::uint8_t p,
                                             const ChannelWindows& windows) {
  if constexpr (kExact) {
    return _mm512_mask_cmpeq_epi8_mask(lanes, Load(screen),
                                       _mm512_set1_epi8(static_cast<char>(p)));
  } else {
    const __m512i offset = _mm512_sub_epi8(
        Load(screen), _mm512_set1_epi8(static_cast<char>(windows.low[p])));
    return _mm512_mask_cmple_epu8_mask(
        lanes, offset, _mm512_set1_epi8(static_cast<char>(windows.span[p])));
  }
}

// The rest of pattern row j for the lanes in `alive` of group g (candidates
// from x0), whose first compared pixel passed: the row is walked again from
// column 1, column by column for all those lanes at once, runs of
// corner-coloured pixels under every one of them jumped over, each lane's
// matched pixels counted until its row fails. Returns the lanes whose row
// did not fail.
template <bool kExact>
TARVEX_AVX512 __mmask64 WalkRow(const BandJob& job, const std::uint8_t* rowBlue,
                                std::size_t length, int x0, int j, int g,
                                __mmask64 alive, RowCounts& counts) {
  const int columnEnd = std::min(job.pattern->width, job.screen->width - x0);
  const std::uint8_t* const blue = rowBlue + x0;
  const std::uint8_t* const green = blue + length;
  const std::uint8_t* const red = green + length;
  // Column x0 + i's distance, from the shifted plane.
  const std::uint8_t* const distance = red + length - 1;
  const std::uint8_t* const pattern = job.pattern->Pixel(0, j);
  const ChannelWindows& windows = *job.windows;
  std::uint8_t* const matchedCounts =
      counts.matched + static_cast<std::size_t>(g) * kLanes;
  __m512i matched = Load(matchedCounts);
  for (int i = 1; i < columnEnd;) {
    const __m512i distances = Load(distance + i);
    const __mmask64 compared =
        _mm512_mask_cmpeq_epi8_mask(alive, distances, _mm512_setzero_si512());
    if (compared == 0) {
      // Lanes past the screen's edge see padding at distance 255 and end
      // the row this way.
      i += SmallestLane(_mm512_mask_blend_epi8(
          alive, _mm512_set1_epi8(static_cast<char>(255)), distances));
      continue;
    }
    const std::uint8_t* const p = pattern + 3 * i;
    __mmask64 passed = ChannelPasses<kExact>(compared, blue + i, p[0], windows);
    passed = ChannelPasses<kExact>(passed, green + i, p[1], windows);
    passed = ChannelPasses<kExact>(passed, red + i, p[2], windows);
    MakeRoomForOne(counts, g, matched);
    matched =
        _mm512_mask_add_epi8(matched, passed, matched, _mm512_set1_epi8(1));
    alive = _kandn_mask64(_kandn_mask64(passed, compared), alive);
    if (alive == 0) break;
    ++i;
  }
  _mm512_storeu_si512(matchedCounts, matched);
  return alive;
}

// Lanes of group g whose 8-bit counts may give a score of at least
// `accuracy` (> 1): 100 m >= (floor(accuracy) - 1) (m + f) holds for every
// such lane, since the score m / (m + f) * 100 is within far less than 1 of
// the exact ratio.
TARVEX_AVX512 inline __mmask64 MayReach(const RowCounts& counts, int g,
                                        double accuracy) {
  const int threshold =
      static_cast<int>(std::min(std::floor(accuracy), 101.0)) - 1;
  const __m512i hundred = _mm512_set1_epi16(100);
  const __m512i scale = _mm512_set1_epi16(static_cast<short>(threshold));
  const std::size_t first = static_cast<std::size_t>(g) * kLanes;
  std::uint64_t lanes = 0;
  for (int half = 0; half < 2; ++half) {
    const __m512i matched = _mm512_cvtepu8_epi16(_mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(counts.matched + first + 32 * half)));
    const __m512i failed = _mm512_cvtepu8_epi16(_mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(counts.failed + first + 32 * half)));
    const __mmask32 reach = _mm512_mask_cmpge_epu16_mask(
        _mm512_test_epi16_mask(matched, matched),
        _mm512_mullo_epi16(matched, hundred),
        _mm512_mullo_epi16(_mm512_add_epi16(matched, failed), scale));
    lanes |= std::uint64_t{reach} << (32 * half);
  }
  return lanes;
}

// Appends the hits among `lanes` of group g, candidates (x0 + l, y).
TARVEX_AVX512 inline void ScoreGroup(RowCounts& counts, int g,
                                     const BandJob& job, int x0, int y,
                                     __mmask64 lanes,
                                     std::vector<FoundItem>& found) {
  const std::size_t first = static_cast<std::size_t>(g) * kLanes;
  // An out lane's counts stopped: they no longer tell its score.
  lanes &= ~counts.out[static_cast<std::size_t>(g)];
  if (counts.wide[static_cast<std::size_t>(g)] == 0 && job.accuracy > 1) {
    lanes &= MayReach(counts, g, job.accuracy);
  }
  if (lanes == 0) return;
  __m512i matched = Load(counts.matched + first);
  FlushGroup(counts, g, matched);
  for (std::uint64_t rest = lanes; rest != 0; rest &= rest - 1) {
    const std::size_t l = _tzcnt_u64(rest);
    const std::uint32_t hitMatched = counts.wideMatched[first + l];
    const std::uint32_t compared = hitMatched + counts.wideFailed[first + l];
    if (compared == 0) continue;
    const double score =
        static_cast<double>(hitMatched) / static_cast<double>(compared) * 100;
    if (score >= job.accuracy) {
      found.push_back(FoundItem{x0 + static_cast<int>(l), y, score});
    }
  }
}

// A pattern row's lookup tables (see PatternColumnTables) as 64-byte parts,
// held in registers while the row is compared across a screen row.
template <bool kExact, bool kWide>
struct RowTables {
  static constexpr int kTables = kExact ? 3 : 6;
  static constexpr int kParts = kWide ? 4 : 2;
  __m512i part[kTables][kParts];
};

template <bool kExact, bool kWide>
TARVEX_AVX512 inline void LoadRowTables(const std::uint8_t* tables,
                                        RowTables<kExact, kWide>& row) {
  for (int t = 0; t < RowTables<kExact, kWide>::kTables; ++t) {
    for (int q = 0; q < RowTables<kExact, kWide>::kParts; ++q) {
      row.part[t][q] = Load(tables + 256 * t + 64 * q);
    }
  }
}

// The entries of a 256-byte table, given as its 64-byte parts, at `column`
// (< 256; below 128 unless kWide).
template <bool kWide>
TARVEX_AVX512 inline __m512i LookUp(const __m512i* part, __m512i column) {
  const __m512i low = _mm512_permutex2var_epi8(part[0], column, part[1]);
  if constexpr (!kWide) {
    return low;
  } else {
    const __m512i high = _mm512_permutex2var_epi8(part[2], column, part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(column), low, high);
  }
}

// Zero in the lanes whose screen channel `screen` the pattern row's
// channel at `column` accepts: equal to its value (exact: `values`), or
// in its window (`values` the lows, `spans` the spans; see ChannelWindows).
template <bool kExact, bool kWide>
TARVEX_AVX512 inline __m512i ChannelMisses(__m512i screen,
                                           const __m512i* values,
                                           const __m512i* spans,
                                           __m512i column) {
  if constexpr (kExact) {
    return _mm512_xor_si512(screen, LookUp<kWide>(values, column));
  } else {
    return _mm512_subs_epu8(
        _mm512_sub_epi8(screen, LookUp<kWide>(values, column)),
        LookUp<kWide>(spans, column));
  }
}

// Adds `count` to the matched counts of the lanes in `lanes` of group g,
// flushing the group first where they could overflow.
TARVEX_AVX512 inline void AddMatched(RowCounts& counts, int g, __mmask64 lanes,
                                     int count) {
  std::uint8_t* const matched =
      counts.matched + static_cast<std::size_t>(g) * kLanes;
  int& extra = counts.extra[static_cast<std::size_t>(g)];
  __m512i counted = Load(matched);
  // In parts an 8-bit counter takes, flushed in between.
  for (int left = count; left > 0;) {
    const int part = std::min(left, 250);
    if (counts.rows + extra + part >= 253) FlushGroup(counts, g, counted);
    extra += part;
    counts.mostExtra = std::max(counts.mostExtra, extra);
    counted = _mm512_mask_add_epi8(counted, lanes, counted,
                                   _mm512_set1_epi8(static_cast<char>(part)));
    left -= part;
  }
  _mm512_storeu_si512(matched, counted);
}

// A pattern row (its lookup tables, `tables`) over screen pixels all of
// `colour` (none of the corner colour): the pixels matched from column 1
// up to the first that fails, and whether one does; 64 columns a step.
struct RunOutcome {
  int matched = 0;
  bool fails = false;
};

template <bool kExact>
TARVEX_AVX512 inline RunOutcome OutcomeOverRun(const BandJob& job, int j,
                                               const std::uint8_t* tables,
                                               const std::uint8_t colour[3]) {
  const int width = job.pattern->width;
  const int tabled = std::min(width, 256);
  for (int first = 0; first < tabled; first += kLanes) {
    __mmask64 failing = 0;
    for (int c = 0; c < 3; ++c) {
      const __m512i value = _mm512_set1_epi8(static_cast<char>(colour[c]));
      if constexpr (kExact) {
        failing |=
            _mm512_cmpneq_epi8_mask(value, Load(tables + 256 * c + first));
      } else {
        const __m512i outside = _mm512_subs_epu8(
            _mm512_sub_epi8(value, Load(tables + 512 * c + first)),
            Load(tables + 512 * c + 256 + first));
        failing |= _mm512_test_epi8_mask(outside, outside);
      }
    }
    // Only columns 1 to width - 1 are compared.
    if (first == 0) failing &= ~__mmask64{1};
    failing &= FirstLanes(tabled - first);
    if (failing != 0) {
      return {first + static_cast<int>(_tzcnt_u64(failing)) - 1, true};
    }
  }
  // Columns past the tables, one by one.
  const int column =
      FirstColumnFailing(*job.pattern, j, *job.windows, kExact, colour, tabled);
  return {column - 1, column < width};
}

// The last colour a pattern row was scored over a run of, and its outcome.
struct RunOutcomeOfColour {
  std::uint32_t colour = ~std::uint32_t{0};  // none yet
  RunOutcome outcome;
};

// Settles the lanes in `passed` of group g, whose first compared pixel
// passed pattern row j: with `runs`, those whose compared pixels all lie
// in one run of the first such lane's colour take the row's outcome for
// that colour; the others are walked. Counts their matched pixels and the
// failed rows. Kept out of the loop over lane groups, which it would slow
// where few rows pass.
template <bool kExact>
TARVEX_AVX512 __attribute__((noinline)) void SettlePassedLanes(
    const BandJob& job, const std::uint8_t* rowTables,
    const std::uint8_t* rowBlue, std::size_t length, bool runs, int j, int g,
    int x0, __mmask64 passed, RunOutcomeOfColour& lastRun, RowCounts& counts) {
  // The shifted planes from candidate x0's column 1.
  const std::uint8_t* const planes = rowBlue + x0;
  __mmask64 walked = passed;
  if (runs) {
    // At least width - 2 pixels on of the lane's column 1's colour: a run
    // of 255 or more goes on in the run 255 pixels on.
    // Only lanes whose column 1 is compared: not those of a run of the
    // corner colour whose end is unknown.
    const int needed = job.pattern->width - 2;
    __mmask64 inOneRun = _mm512_mask_cmpeq_epi8_mask(
        passed, Load(planes + 3 * length), _mm512_setzero_si512());
    for (int covered = 0; covered < needed && inOneRun != 0; covered += 255) {
      if (covered > 0 && x0 + covered + kLanes > job.screen->width) {
        inOneRun = 0;  // no lane's row fits there
        break;
      }
      inOneRun = _mm512_mask_cmpge_epu8_mask(
          inOneRun, Load(planes + 7 * length + covered),
          _mm512_set1_epi8(static_cast<char>(std::min(needed - covered, 255))));
    }
    if (inOneRun != 0) {
      // The first such lane's colour: its column 1's. The lanes of that
      // colour score this row alike; those of another run are walked.
      const std::size_t lane = _tzcnt_u64(inOneRun);
      const std::uint8_t colour[3] = {planes[4 * length + lane],
                                      planes[5 * length + lane],
                                      planes[6 * length + lane]};
      const __mmask64 same =
          inOneRun &
          _mm512_cmpeq_epi8_mask(
              Load(planes + 4 * length),
              _mm512_set1_epi8(static_cast<char>(colour[0]))) &
          _mm512_cmpeq_epi8_mask(
              Load(planes + 5 * length),
              _mm512_set1_epi8(static_cast<char>(colour[1]))) &
          _mm512_cmpeq_epi8_mask(
              Load(planes + 6 * length),
              _mm512_set1_epi8(static_cast<char>(colour[2])));
      const std::uint32_t packed =
          colour[0] | (colour[1] << 8) | (std::uint32_t{colour[2]} << 16);
      if (packed != lastRun.colour) {
        lastRun.outcome = OutcomeOverRun<kExact>(job, j, rowTables, colour);
        lastRun.colour = packed;
      }
      AddMatched(counts, g, same, lastRun.outcome.matched);
      if (lastRun.outcome.fails) CountFailed(counts, g, same);
      walked = _kandn_mask64(same, passed);
    }
  }
  if (walked != 0) {
    const __mmask64 alive =
        WalkRow<kExact>(job, rowBlue, length, x0, j, g, walked, counts);
    CountFailed(counts, g, _kandn_mask64(alive, walked));
  }
}

// Compares pattern row j with screen row y + j (`rowBlue`, its blue plane)
// for every lane group of the candidate row: each candidate's first
// compared pixel is the next one not of the corner colour, looked up
// directly; the rows whose first pixel passes are walked.
template <bool kExact, bool kWide, bool kGuarded>
TARVEX_AVX512 inline void ComparePatternRow(
    const BandJob& job, const RowTables<kExact, kWide>& tables,
    const std::uint8_t* rowTables, const std::uint8_t* rowBlue,
    std::size_t length, bool runs, int j, RowCounts& counts) {
  // The distances of the lanes whose first compared pixel lies inside the
  // row: columns 1 to 255 are looked up; in rows wider than 256 pixels a
  // lane at distance 255 compares a pixel further on, unknown yet, and is
  // walked.
  const __m512i lastDistance = _mm512_set1_epi8(
      static_cast<char>(std::min(job.pattern->width - 2, 254)));
  // kGuarded: lanes may be out of reach, or rows wider than 256 pixels;
  // without, the loop below reads neither.
  const bool far = kGuarded && job.pattern->width > 256;
  const __m512i one = _mm512_set1_epi8(1);
  const bool prunes = kGuarded && counts.mostFailures < 254;
  const __m512i outAt = _mm512_set1_epi8(
      static_cast<char>(std::min(counts.mostFailures + 1, 255)));
  RunOutcomeOfColour lastRun;
  const int groups = counts.groups;
  for (int g = 0; g < groups; ++g) {
    const int x0 = job.band.x1 + kLanes * g;
    const __mmask64 inZone = FirstLanes(job.band.x2 - x0);
    // The shifted planes from candidate x0's column 1, where its row's
    // pixels start.
    const std::uint8_t* const planes = rowBlue + x0;
    const __m512i distance = Load(planes + 3 * length);
    const __m512i column = _mm512_add_epi8(distance, one);
    const __mmask64 lanes =
        kGuarded
            ? _kandn_mask64(counts.out[static_cast<std::size_t>(g)], inZone)
            : inZone;
    const __mmask64 compared =
        _mm512_mask_cmple_epu8_mask(lanes, distance, lastDistance);
    const __mmask64 unknown =
        far ? _mm512_mask_cmpeq_epi8_mask(
                  lanes, distance, _mm512_set1_epi8(static_cast<char>(255)))
            : 0;
    const __m512i nextBlue = Load(planes + 4 * length);
    const __m512i nextGreen = Load(planes + 5 * length);
    const __m512i nextRed = Load(planes + 6 * length);
    // One test of the three channels together, rather than three compares
    // each waiting for the one before, which measured slower.
    constexpr int kSpans = kExact ? 0 : 1;  // the windows' spans follow
    constexpr int kStep = kExact ? 1 : 2;   // the tables of one channel
    const __m512i blueMisses = ChannelMisses<kExact, kWide>(
        nextBlue, tables.part[0], tables.part[kSpans], column);
    const __m512i greenMisses = ChannelMisses<kExact, kWide>(
        nextGreen, tables.part[kStep], tables.part[kStep + kSpans], column);
    const __m512i redMisses =
        ChannelMisses<kExact, kWide>(nextRed, tables.part[2 * kStep],
                                     tables.part[2 * kStep + kSpans], column);
    // Their OR (0xFE), from names: clang's intrinsic is a macro, which would
    // split the template arguments.
    const __m512i misses =
        _mm512_ternarylogic_epi64(blueMisses, greenMisses, redMisses, 0xFE);
    const __mmask64 passed =
        _mm512_mask_testn_epi8_mask(compared, misses, misses);
    // Rows whose first compared pixel fails end there; the few that pass
    // are walked again in full (the walk counts their first pixel too), as
    // are those whose first compared pixel is unknown.
    CountFailed(counts, g, _kandn_mask64(passed, compared));
    if ((passed | unknown) != 0) {
      SettlePassedLanes<kExact>(job, rowTables, rowBlue, length, runs, j, g, x0,
                                passed | unknown, lastRun, counts);
    }
    if (prunes && (compared | unknown) != 0) {
      // Counts flushed to the 32-bit totals only delay this.
      counts.out[static_cast<std::size_t>(g)] |= _mm512_cmpge_epu8_mask(
          Load(counts.failed + static_cast<std::size_t>(g) * kLanes), outAt);
    }
  }
  EndPatternRow(counts);
}

// Evaluates the candidates of row y over `rows` pattern rows of `planes`,
// appending the hits.
template <bool kExact, bool kWide, bool kGuarded>
TARVEX_AVX512 void ScanCandidateRow(const BandJob& job, int y, int rows,
                                    const ScreenPlanes& planes,
                                    RowCounts& counts,
                                    std::vector<FoundItem>& found) {
  constexpr std::size_t kTableBytes = (kExact ? 3 : 6) * 256;
  RowTables<kExact, kWide> tables;
  counts.Clear();
  // Runs are scored from the row's tables, which hold 256 columns.
  const bool runs = planes.planeCount >= kAvx512TolerantPlaneCount;
  for (int j = 0; j < rows; ++j) {
    const std::uint8_t* const rowTables =
        job.patternColumns + static_cast<std::size_t>(j) * kTableBytes;
    LoadRowTables(rowTables, tables);
    ComparePatternRow<kExact, kWide, kGuarded>(
        job, tables, rowTables, planes.Blue(y + j), planes.planeLength, runs, j,
        counts);
  }
  for (int g = 0; g < counts.groups; ++g) {
    const int x0 = job.band.x1 + kLanes * g;
    ScoreGroup(counts, g, job, x0, y, FirstLanes(job.band.x2 - x0), found);
  }
}

// Not compiled for AVX-512 itself: its lambdas only call functions that are.
template <bool kExact, bool kWide, bool kGuarded>
void ScanBandWith(const BandJob& job, std::vector<FoundItem>& found) {
  const std::uint8_t* const corner = job.pattern->Pixel(0, 0);
  RowCounts counts((job.band.x2 - job.band.x1 + kLanes - 1) / kLanes,
                   job.scratch);
  counts.mostFailures = MostFailuresToReach(*job.pattern, job.accuracy);
  ForEachCandidateRow(
      job, found,
      [&](int row, ScreenPlanes& ring) {
        SplitRow(*job.screen, row, corner, ring);
      },
      [&](int y, int rows, const ScreenPlanes& planes) {
        ScanCandidateRow<kExact, kWide, kGuarded>(job, y, rows, planes, counts,
                                                  found);
      });
}

// PatternColumnTables' tables into `tables`, 64 columns at a time: each
// block of a row's pixels split into its channels, and those looked up in
// the windows where the deviation is not 0; columns past the pattern's
// width 0.
TARVEX_AVX512 void FillColumnTables(const ImageDescriptor& pattern, int rows,
                                    const ChannelWindows& windows, bool exact,
                                    std::uint8_t* tables) {
  const std::size_t tablesARow = exact ? 3 : 6;
  __m512i low[4], span[4];
  for (int q = 0; q < 4; ++q) {
    low[q] = Load(windows.low + 64 * q);
    span[q] = Load(windows.span + 64 * q);
  }
  for (int j = 0; j < rows; ++j) {
    std::uint8_t* const row =
        tables + static_cast<std::size_t>(j) * tablesARow * 256;
    const std::uint8_t* const pixels = pattern.Pixel(0, j);
    for (int x = 0; x < 256; x += kLanes) {
      const int count = std::clamp(pattern.width - x, 0, kLanes);
      const __mmask64 valid = FirstLanes(count);
      const auto [first, second, third] =
          LoadPixels(pixels + 3 * std::min(x, pattern.width), count);
      for (int c = 0; c < 3; ++c) {
        const __m512i value =
            _mm512_maskz_mov_epi8(valid, Channel(c, first, second, third));
        if (exact) {
          _mm512_storeu_si512(row + c * 256 + x, value);
        } else {
          _mm512_storeu_si512(
              row + (2 * c) * 256 + x,
              _mm512_maskz_mov_epi8(valid, LookUp<true>(low, value)));
          _mm512_storeu_si512(
              row + (2 * c + 1) * 256 + x,
              _mm512_maskz_mov_epi8(valid, LookUp<true>(span, value)));
        }
      }
    }
  }
}

TARVEX_AVX512 void FillPlanes(const ImageDescriptor& screen,
                              const std::uint8_t corner[3], int firstRow,
                              int endRow, ScreenPlanes& planes) {
  for (int row = firstRow; row < endRow; ++row) {
    SplitRow(screen, row, corner, planes);
  }
}

}  // namespace

bool ProcessorRunsAvx512Scan() {
  return __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") &&
         __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

void Avx512ScanBand(const BandJob& job, std::vector<FoundItem>& found) {
  if (job.band.y1 >= job.band.y2) return;
  const bool wide = job.pattern->width > 128;
  // Lanes that can fall out of reach, or first compared pixels past 255.
  const bool guarded = MostFailuresToReach(*job.pattern, job.accuracy) < 254 ||
                       job.pattern->width > 256;
  using Scan = void (*)(const BandJob&, std::vector<FoundItem>&);
  static constexpr Scan kScans[2][2][2] = {
      {{&ScanBandWith<false, false, false>, &ScanBandWith<false, false, true>},
       {&ScanBandWith<false, true, false>, &ScanBandWith<false, true, true>}},
      {{&ScanBandWith<true, false, false>, &ScanBandWith<true, false, true>},
       {&ScanBandWith<true, true, false>, &ScanBandWith<true, true, true>}}};
  kScans[job.exact][wide][guarded](job, found);
}

void Avx512FillScreenPlanes(const ImageDescriptor& screen,
                            const std::uint8_t corner[3], int firstRow,
                            int endRow, ScreenPlanes& planes) {
  FillPlanes(screen, corner, firstRow, endRow, planes);
}

#else  // not x86-64: the scan is never chosen.

bool ProcessorRunsAvx512Scan() { return false; }
void Avx512ScanBand(const BandJob&, std::vector<FoundItem>&) {}
void Avx512FillScreenPlanes(const ImageDescriptor&, const std::uint8_t[3], int,
                            int, ScreenPlanes&) {}

#endif

std::size_t Avx512ScratchBytes(int bandWidth) {
  const std::size_t groups =
      (static_cast<std::size_t>(std::max(bandWidth, 0)) + kLanes - 1) / kLanes;
  return groups * kLanes * (1 + 1 + 4 + 4) +
         groups * (sizeof(std::uint64_t) + sizeof(int) + 1);
}

std::vector<std::uint8_t> PatternColumnTables(const ImageDescriptor& pattern,
                                              int rows,
                                              const ChannelWindows& windows,
                                              bool exact) {
  const std::size_t tablesARow = exact ? 3 : 6;
  std::vector<std::uint8_t> tables(static_cast<std::size_t>(rows) * tablesARow *
                                   256);
#if defined(__x86_64__)
  if (ProcessorRunsAvx512Scan()) {
    FillColumnTables(pattern, rows, windows, exact, tables.data());
    return tables;
  }
#endif
  for (int j = 0; j < rows; ++j) {
    std::uint8_t* const row =
        tables.data() + static_cast<std::size_t>(j) * tablesARow * 256;
    const std::uint8_t* const pixels = pattern.Pixel(0, j);
    for (int i = 0; i < std::min(pattern.width, 256); ++i) {
      for (int c = 0; c < 3; ++c) {
        const std::uint8_t value = pixels[3 * i + c];
        if (exact) {
          row[c * 256 + i] = value;
        } else {
          row[(2 * c) * 256 + i] = windows.low[value];
          row[(2 * c + 1) * 256 + i] = windows.span[value];
        }
      }
    }
  }
  return tables;
}

}  // namespace tarvex::fast_scan
