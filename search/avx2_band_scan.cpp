#include "search/avx2_band_scan.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Vectors pass between the functions below, all compiled for AVX2: the
// calling convention they would change for others never applies.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace tarvex::fast_scan {
namespace {

constexpr int kLanes = 32;  // candidates a lane group
constexpr int kBlock = 16;  // pixels a block of the row split

}  // namespace

#if defined(__x86_64__)

// Every function that uses AVX2 carries this attribute, and only those: the
// rest of the program is built for any x86-64 and calls them only on a
// processor that has the features.
#define TARVEX_AVX2 __attribute__((target("avx2,bmi,popcnt")))

namespace {

// PSHUFB indices that gather channel `c` of 16 interleaved pixels from each
// of their three 16-byte parts (0x80: from another part).
struct ChannelShuffles {
  alignas(16) std::uint8_t fromPart[3][3][kBlock];
};

constexpr ChannelShuffles MakeChannelShuffles() {
  ChannelShuffles shuffles{};
  for (int c = 0; c < 3; ++c) {
    for (int part = 0; part < 3; ++part) {
      for (int lane = 0; lane < kBlock; ++lane) {
        const int byte = 3 * lane + c;
        shuffles.fromPart[c][part][lane] = static_cast<std::uint8_t>(
            byte / kBlock == part ? byte % kBlock : 0x80);
      }
    }
  }
  return shuffles;
}

constexpr ChannelShuffles kChannelShuffles = MakeChannelShuffles();

struct LaneNumbers {
  alignas(32) std::uint8_t lanes[kLanes];
};

// Lane l: l + offset.
constexpr LaneNumbers MakeLaneNumbers(int scale, int offset) {
  LaneNumbers numbers{};
  for (int lane = 0; lane < kLanes; ++lane) {
    numbers.lanes[lane] = static_cast<std::uint8_t>(scale * lane + offset);
  }
  return numbers;
}

constexpr LaneNumbers kLaneNumbers = MakeLaneNumbers(1, 0);
// 16 - l and 15 - l within a block: lane l's distance to the first lane of
// the block on the right, and the most a distance settled in the block can
// be.
constexpr LaneNumbers kToBlockEnd = MakeLaneNumbers(-1, kBlock);
constexpr LaneNumbers kLastInBlock = MakeLaneNumbers(-1, kBlock - 1);

TARVEX_AVX2 inline __m128i Load16(const void* bytes) {
  return _mm_loadu_si128(static_cast<const __m128i*>(bytes));
}

TARVEX_AVX2 inline __m256i Load32(const void* bytes) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(bytes));
}

TARVEX_AVX2 inline void Store16(void* bytes, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(bytes), v);
}

TARVEX_AVX2 inline void Store32(void* bytes, __m256i v) {
  _mm256_storeu_si256(static_cast<__m256i*>(bytes), v);
}

// Channel `c` of the 16 pixels whose bytes are `parts`.
TARVEX_AVX2 inline __m128i Channel(int c, const __m128i parts[3]) {
  const auto& shuffle = kChannelShuffles.fromPart[c];
  return _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(parts[0], Load16(shuffle[0])),
                   _mm_shuffle_epi8(parts[1], Load16(shuffle[1]))),
      _mm_shuffle_epi8(parts[2], Load16(shuffle[2])));
}

// One step of a min-plus scan from the right: each lane takes the smaller
// of its own and `kStep` more than the lane `kStep` on (255 past the block).
template <int kStep>
TARVEX_AVX2 inline __m128i MinPlusStep(__m128i v) {
  const __m128i farAway = _mm_set1_epi8(static_cast<char>(255));
  return _mm_min_epu8(v, _mm_adds_epu8(_mm_alignr_epi8(farAway, v, kStep),
                                       _mm_set1_epi8(kStep)));
}

// A block's distances, next colours and runs, completed, and its colours:
// what the block on its left takes from lane 0.
struct SplitBlock {
  __m128i distance, nextBlue, nextGreen, nextRed;
  __m128i run;
  __m128i blue, green, red;
};

// Writes block `x` of row `pixels` (`width` pixels) into the seven planes
// from `blue` on, `length` bytes apart, completing it from `right`, the
// completed block on its right, which it then replaces. Within the block,
// each lane's distance comes from a min-plus scan in four steps and its next
// colour from a shuffle by lane + distance; lanes whose next pixel not of
// the corner colour lies past the block take the right block's lane 0, 16 -
// l further on.
template <bool kRuns>
TARVEX_AVX2 inline void SplitBlockAt(const std::uint8_t* pixels, int x,
                                     int width, std::uint8_t* blue,
                                     std::size_t length,
                                     const std::uint8_t corner[3],
                                     const __m128i cornerChannel[3],
                                     SplitBlock& right) {
  __m128i parts[3];
  if (width - x >= kBlock) {
    for (int part = 0; part < 3; ++part) {
      parts[part] = Load16(pixels + 3 * x + kBlock * part);
    }
  } else {
    // The row's last pixels, then the corner colour: nothing past the row
    // is read.
    alignas(16) std::uint8_t bytes[3 * kBlock];
    for (int lane = 0; lane < kBlock; ++lane) {
      std::memcpy(bytes + 3 * lane, corner, 3);
    }
    std::memcpy(bytes, pixels + 3 * x, 3 * static_cast<std::size_t>(width - x));
    for (int part = 0; part < 3; ++part) {
      parts[part] = Load16(bytes + kBlock * part);
    }
  }
  const __m128i b = Channel(0, parts);
  const __m128i g = Channel(1, parts);
  const __m128i r = Channel(2, parts);
  Store16(blue + x, b);
  Store16(blue + length + x, g);
  Store16(blue + 2 * length + x, r);
  // 255 for a pixel of the corner colour, 0 for one that is not.
  __m128i v = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b, cornerChannel[0]),
                                          _mm_cmpeq_epi8(g, cornerChannel[1])),
                            _mm_cmpeq_epi8(r, cornerChannel[2]));
  v = MinPlusStep<1>(v);
  v = MinPlusStep<2>(v);
  v = MinPlusStep<4>(v);
  v = MinPlusStep<8>(v);
  const __m128i lastInBlock = Load16(kLastInBlock.lanes);
  const __m128i inBlock = _mm_cmpeq_epi8(_mm_min_epu8(v, lastInBlock), v);
  const __m128i at = _mm_add_epi8(Load16(kLaneNumbers.lanes), v);
  const __m128i zero = _mm_setzero_si128();
  right.distance =
      _mm_blendv_epi8(_mm_adds_epu8(Load16(kToBlockEnd.lanes),
                                    _mm_shuffle_epi8(right.distance, zero)),
                      v, inBlock);
  right.nextBlue = _mm_blendv_epi8(_mm_shuffle_epi8(right.nextBlue, zero),
                                   _mm_shuffle_epi8(b, at), inBlock);
  right.nextGreen = _mm_blendv_epi8(_mm_shuffle_epi8(right.nextGreen, zero),
                                    _mm_shuffle_epi8(g, at), inBlock);
  right.nextRed = _mm_blendv_epi8(_mm_shuffle_epi8(right.nextRed, zero),
                                  _mm_shuffle_epi8(r, at), inBlock);
  Store16(blue + 3 * length + x, right.distance);
  Store16(blue + 4 * length + x, right.nextBlue);
  Store16(blue + 5 * length + x, right.nextGreen);
  Store16(blue + 6 * length + x, right.nextRed);
  if constexpr (kRuns) {
    // 0 where the pixel on the right has another colour: the run ends
    // there; then each lane's distance to its run's end, as above.
    __m128i run = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(b, _mm_alignr_epi8(right.blue, b, 1)),
                      _mm_cmpeq_epi8(g, _mm_alignr_epi8(right.green, g, 1))),
        _mm_cmpeq_epi8(r, _mm_alignr_epi8(right.red, r, 1)));
    run = MinPlusStep<1>(run);
    run = MinPlusStep<2>(run);
    run = MinPlusStep<4>(run);
    run = MinPlusStep<8>(run);
    right.run = _mm_blendv_epi8(
        _mm_adds_epu8(Load16(kToBlockEnd.lanes),
                      _mm_shuffle_epi8(right.run, zero)),
        run, _mm_cmpeq_epi8(_mm_min_epu8(run, lastInBlock), run));
    Store16(blue + 7 * length + x, right.run);
    right.blue = b;
    right.green = g;
    right.red = r;
  }
}

// Writes screen row `row` into its seven planes, from the right: only the
// completion carries from block to block.
TARVEX_AVX2 void SplitRow(const ImageDescriptor& screen, int row,
                          const std::uint8_t corner[3], ScreenPlanes& planes) {
  const std::size_t length = planes.planeLength;
  std::uint8_t* const blue = planes.Blue(row);
  const int width = screen.width;
  const bool runs = planes.planeCount >= kAvx2TolerantPlaneCount;
  // The padding, past the right edge: corner-coloured, at distance 255, one
  // run (which no compared pixel shares: the padding is never compared).
  for (int plane = 0; plane < planes.planeCount; ++plane) {
    const std::uint8_t value =
        plane == 3 || plane == 7 ? 255 : corner[plane < 3 ? plane : plane - 4];
    std::memset(blue + plane * length + width, value, length - width);
  }
  const __m128i cornerChannel[3] = {
      _mm_set1_epi8(static_cast<char>(corner[0])),
      _mm_set1_epi8(static_cast<char>(corner[1])),
      _mm_set1_epi8(static_cast<char>(corner[2]))};
  const __m128i farAway = _mm_set1_epi8(static_cast<char>(255));
  SplitBlock right{farAway,          cornerChannel[0], cornerChannel[1],
                   cornerChannel[2], farAway,          cornerChannel[0],
                   cornerChannel[1], cornerChannel[2]};
  const std::uint8_t* const pixels = screen.Pixel(0, row);
  for (int x = (width - 1) / kBlock * kBlock; x >= 0; x -= kBlock) {
    if (runs) {
      SplitBlockAt<true>(pixels, x, width, blue, length, corner, cornerChannel,
                         right);
    } else {
      SplitBlockAt<false>(pixels, x, width, blue, length, corner, cornerChannel,
                          right);
    }
  }
}

// The counts of one candidate row's lane groups, in the band task's scratch
// (Avx2ScratchBytes): 8-bit counters, and 32-bit totals that take them over
// before they could overflow. Group g's lanes are entries [32 g, 32 g + 32).
struct RowCounts {
  RowCounts(int groupCount, std::uint8_t* scratch)
      : groups(groupCount),
        lanes(static_cast<std::size_t>(groupCount) * kLanes),
        matched(scratch),
        failed(scratch + lanes),
        wideMatched(reinterpret_cast<std::uint32_t*>(scratch + 2 * lanes)),
        wideFailed(wideMatched + lanes),
        extra(reinterpret_cast<int*>(wideFailed + lanes)),
        wide(reinterpret_cast<std::uint8_t*>(extra + groupCount)),
        out(wide + groupCount) {}

  void Clear() {
    std::memset(matched, 0, 2 * lanes);
    std::fill(extra, extra + groups, 0);
    std::fill(wide, wide + groups, 0);
    std::memset(out, 0, lanes);
    rows = 0;
    mostExtra = 0;
  }

  int groups;
  std::size_t lanes;
  std::uint8_t* matched;
  std::uint8_t* failed;
  std::uint32_t* wideMatched;  // where wide[g]
  std::uint32_t* wideFailed;
  // A lane of group g has gained at most rows + extra[g] since the group's
  // 8-bit counters were last flushed: a pattern row adds at most 1 to all,
  // each step of a walk at most 1 to the group's.
  int* extra;
  std::uint8_t* wide;  // whether group g's 32-bit totals are used
  // All ones for the lanes out of reach of the accuracy: compared no more,
  // never hits.
  std::uint8_t* out;
  int rows = 0;
  int mostExtra = 0;  // at least every extra[g]
  // A lane with more failed rows than this is out of reach (255: none is).
  int mostFailures = 255;
};

// Moves group g's 8-bit counts (its matched ones in `matched`) into its
// 32-bit totals.
TARVEX_AVX2 inline void FlushGroup(RowCounts& counts, int g, __m256i& matched) {
  const std::size_t first = static_cast<std::size_t>(g) * kLanes;
  std::uint32_t* const wideMatched = counts.wideMatched + first;
  std::uint32_t* const wideFailed = counts.wideFailed + first;
  if (counts.wide[static_cast<std::size_t>(g)] == 0) {
    std::fill(wideMatched, wideMatched + kLanes, 0);
    std::fill(wideFailed, wideFailed + kLanes, 0);
    counts.wide[static_cast<std::size_t>(g)] = 1;
  }
  alignas(32) std::uint8_t matchedLanes[kLanes];
  _mm256_store_si256(reinterpret_cast<__m256i*>(matchedLanes), matched);
  std::uint8_t* const failed = counts.failed + first;
  for (int l = 0; l < kLanes; ++l) {
    wideMatched[l] += matchedLanes[l];
    wideFailed[l] += failed[l];
  }
  std::fill(failed, failed + kLanes, 0);
  matched = _mm256_setzero_si256();
  counts.extra[static_cast<std::size_t>(g)] = -counts.rows;
}

// Makes room in group g's counters for a gain of at most 1 a lane, keeping
// one more spare for the row's failure counted after a walk.
TARVEX_AVX2 inline void MakeRoomForOne(RowCounts& counts, int g,
                                       __m256i& matched) {
  int& extra = counts.extra[static_cast<std::size_t>(g)];
  if (counts.rows + extra >= 253) FlushGroup(counts, g, matched);
  ++extra;
  counts.mostExtra = std::max(counts.mostExtra, extra);
}

// Makes room in group g's counters, held in memory, for a gain of at most
// `gain` (at most 254) a lane.
TARVEX_AVX2 inline void MakeRoomFor(RowCounts& counts, int g, int gain) {
  int& extra = counts.extra[static_cast<std::size_t>(g)];
  if (counts.rows + extra + gain >= 253) {
    std::uint8_t* const matched =
        counts.matched + static_cast<std::size_t>(g) * kLanes;
    __m256i flushed = Load32(matched);
    FlushGroup(counts, g, flushed);
    Store32(matched, flushed);
  }
  extra += gain;
  counts.mostExtra = std::max(counts.mostExtra, extra);
}

// Ends a pattern row for every group, flushing all of them first when the
// next row could overflow one.
TARVEX_AVX2 inline void EndPatternRow(RowCounts& counts) {
  if (++counts.rows + counts.mostExtra < 253) return;
  for (int g = 0; g < counts.groups; ++g) {
    std::uint8_t* const matched =
        counts.matched + static_cast<std::size_t>(g) * kLanes;
    __m256i lanes = Load32(matched);
    FlushGroup(counts, g, lanes);
    Store32(matched, lanes);
  }
  std::fill(counts.extra, counts.extra + counts.groups, 0);
  counts.rows = 0;
  counts.mostExtra = 0;
}

// Adds 1 to the failed count of the lanes set in `lanes` (all ones) of
// group g.
TARVEX_AVX2 inline void CountFailed(RowCounts& counts, int g, __m256i lanes) {
  std::uint8_t* const failed =
      counts.failed + static_cast<std::size_t>(g) * kLanes;
  Store32(failed, _mm256_sub_epi8(Load32(failed), lanes));
}

// The smallest of the 16 lanes of `v`.
TARVEX_AVX2 inline int SmallestLane(__m128i v) {
  const __m128i pairs = _mm_min_epu8(v, _mm_srli_epi16(v, 8));
  return _mm_cvtsi128_si32(
             _mm_minpos_epu16(_mm_and_si128(pairs, _mm_set1_epi16(0xFF)))) &
         0xFFFF;
}

// The smallest of the 32 lanes of `v`.
TARVEX_AVX2 inline int SmallestLane(__m256i v) {
  return SmallestLane(
      _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

TARVEX_AVX2 inline bool None(__m256i mask) {
  return _mm256_testz_si256(mask, mask) != 0;
}

TARVEX_AVX2 inline __m256i Set(std::uint8_t value) {
  return _mm256_set1_epi8(static_cast<char>(value));
}

// All ones in the lanes of `lanes` whose screen value at `screen` passes
// pattern value `p`.
template <bool kExact>
TARVEX_AVX2 inline __m256i ChannelPasses(__m256i lanes,
                                         const std::uint8_t* screen,
                                         std::uint8_t p,
                                         const ChannelWindows& windows) {
  if constexpr (kExact) {
    return _mm256_and_si256(lanes, _mm256_cmpeq_epi8(Load32(screen), Set(p)));
  } else {
    const __m256i offset = _mm256_sub_epi8(Load32(screen), Set(windows.low[p]));
    return _mm256_and_si256(
        lanes, _mm256_cmpeq_epi8(_mm256_min_epu8(offset, Set(windows.span[p])),
                                 offset));
  }
}

// The rest of pattern row j for the lanes in `alive` of group g (candidates
// from x0), whose first compared pixel passed: the row is walked again from
// column 1, column by column for all those lanes at once, runs of
// corner-coloured pixels under every one of them jumped over, each lane's
// matched pixels counted until its row fails. Returns the lanes whose row
// did not fail.
template <bool kExact>
TARVEX_AVX2 __m256i WalkRow(const BandJob& job, const std::uint8_t* rowBlue,
                            std::size_t length, int x0, int j, int g,
                            __m256i alive, RowCounts& counts) {
  const int columnEnd = std::min(job.pattern->width, job.screen->width - x0);
  const std::uint8_t* const blue = rowBlue + x0;
  const std::uint8_t* const green = blue + length;
  const std::uint8_t* const red = green + length;
  const std::uint8_t* const distance = red + length;
  const std::uint8_t* const pattern = job.pattern->Pixel(0, j);
  const ChannelWindows& windows = *job.windows;
  std::uint8_t* const matchedCounts =
      counts.matched + static_cast<std::size_t>(g) * kLanes;
  const __m256i farAway = Set(255);
  __m256i matched = Load32(matchedCounts);
  for (int i = 1; i < columnEnd;) {
    const __m256i distances = Load32(distance + i);
    const __m256i compared = _mm256_and_si256(
        alive, _mm256_cmpeq_epi8(distances, _mm256_setzero_si256()));
    if (None(compared)) {
      // Lanes past the screen's edge see padding at distance 255 and end
      // the row this way.
      i += SmallestLane(
          _mm256_or_si256(distances, _mm256_andnot_si256(alive, farAway)));
      continue;
    }
    const std::uint8_t* const p = pattern + 3 * i;
    __m256i passed = ChannelPasses<kExact>(compared, blue + i, p[0], windows);
    passed = ChannelPasses<kExact>(passed, green + i, p[1], windows);
    passed = ChannelPasses<kExact>(passed, red + i, p[2], windows);
    MakeRoomForOne(counts, g, matched);
    matched = _mm256_sub_epi8(matched, passed);
    alive = _mm256_andnot_si256(_mm256_andnot_si256(passed, compared), alive);
    if (None(alive)) break;
    ++i;
  }
  Store32(matchedCounts, matched);
  return alive;
}

// Bits of the lanes of group g whose 8-bit counts may give a score of at
// least `accuracy` (> 1): 100 m >= (floor(accuracy) - 1) (m + f) holds for
// every such lane, since the score m / (m + f) * 100 is within far less
// than 1 of the exact ratio.
TARVEX_AVX2 inline std::uint32_t MayReach(const RowCounts& counts, int g,
                                          double accuracy) {
  const int threshold =
      static_cast<int>(std::min(std::floor(accuracy), 101.0)) - 1;
  const __m256i hundred = _mm256_set1_epi16(100);
  const __m256i scale = _mm256_set1_epi16(static_cast<short>(threshold));
  const std::size_t first = static_cast<std::size_t>(g) * kLanes;
  __m256i reach[2];
  for (int half = 0; half < 2; ++half) {
    const __m256i matched =
        _mm256_cvtepu8_epi16(Load16(counts.matched + first + 16 * half));
    const __m256i failed =
        _mm256_cvtepu8_epi16(Load16(counts.failed + first + 16 * half));
    const __m256i left = _mm256_mullo_epi16(matched, hundred);
    const __m256i right =
        _mm256_mullo_epi16(_mm256_add_epi16(matched, failed), scale);
    reach[half] = _mm256_andnot_si256(
        _mm256_cmpeq_epi16(matched, _mm256_setzero_si256()),
        _mm256_cmpeq_epi16(_mm256_max_epu16(left, right), left));
  }
  // Packing works within 128-bit halves: put the quarters back in order.
  const __m256i packed =
      _mm256_permute4x64_epi64(_mm256_packs_epi16(reach[0], reach[1]), 0xD8);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed));
}

// Appends the hits among the lanes set in `lanes` of group g, candidates
// (x0 + l, y).
TARVEX_AVX2 inline void ScoreGroup(RowCounts& counts, int g, const BandJob& job,
                                   int x0, int y, std::uint32_t lanes,
                                   std::vector<FoundItem>& found) {
  const std::size_t first = static_cast<std::size_t>(g) * kLanes;
  // An out lane's counts stopped: they no longer tell its score.
  lanes &= ~static_cast<std::uint32_t>(
      _mm256_movemask_epi8(Load32(counts.out + first)));
  if (counts.wide[static_cast<std::size_t>(g)] == 0 && job.accuracy > 1) {
    lanes &= MayReach(counts, g, job.accuracy);
  }
  if (lanes == 0) return;
  __m256i matched = Load32(counts.matched + first);
  FlushGroup(counts, g, matched);
  for (std::uint32_t rest = lanes; rest != 0; rest &= rest - 1) {
    const std::size_t l = _tzcnt_u32(rest);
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

TARVEX_AVX2 inline std::uint32_t FirstLaneBits(int count) {
  return count >= kLanes ? ~std::uint32_t{0} : (std::uint32_t{1} << count) - 1;
}

// Not 0 where `screen` lies outside the window [low, low + span]: below it
// the difference wraps around to far above the span.
TARVEX_AVX2 inline __m256i Outside(__m256i screen, __m256i low, __m256i span) {
  return _mm256_subs_epu8(_mm256_sub_epi8(screen, low), span);
}

// The pattern row's values at each lane's `column` from its lookup tables
// (kTables of 256 bytes, by column), 16 columns at a time: only the blocks
// of columns [lowest, highest] are looked up. A lane whose column lies in
// another block gets 0.
template <int kTables>
TARVEX_AVX2 inline void LookUpColumns(const std::uint8_t* tables,
                                      __m256i column, int lowest, int highest,
                                      __m256i values[kTables]) {
  for (int t = 0; t < kTables; ++t) values[t] = _mm256_setzero_si256();
  for (int block = lowest / kBlock; block <= highest / kBlock; ++block) {
    // Columns of the block become 0x70-0x7F, which PSHUFB takes by their
    // low four bits; all others 0x80 or more, which give 0.
    const __m256i index = _mm256_adds_epu8(
        _mm256_sub_epi8(column, Set(static_cast<std::uint8_t>(kBlock * block))),
        Set(0x70));
    for (int t = 0; t < kTables; ++t) {
      values[t] = _mm256_or_si256(
          values[t],
          _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(
                                  Load16(tables + 256 * t + kBlock * block)),
                              index));
    }
  }
}

// All ones in the lanes whose bit is set in `bits`.
TARVEX_AVX2 inline __m256i LanesOfBits(std::uint32_t bits) {
  const __m256i byteOfLane =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2,
                       2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bitOfLane =
      _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ULL));
  const __m256i bytes = _mm256_shuffle_epi8(
      _mm256_set1_epi32(static_cast<int>(bits)), byteOfLane);
  return _mm256_cmpeq_epi8(_mm256_and_si256(bytes, bitOfLane), bitOfLane);
}

// The lanes of group g to walk one by one rather than column by column:
// at most this many, each along its row 32 columns a step.
constexpr int kLanesWalkedAlong = 3;

// Walks pattern row j along the row for each lane set in `lanes` of group g
// (candidates from x0), whose first compared pixel passed: 32 columns a
// step, from the row's lookup tables (`tables`), the screen's pixels of the
// corner colour left out, up to the first that fails. Counts each lane's
// matched pixels and returns the lanes whose row did not fail.
template <bool kExact>
TARVEX_AVX2 __m256i WalkLanesAlong(const BandJob& job,
                                   const std::uint8_t* tables,
                                   const std::uint8_t* rowBlue,
                                   std::size_t length, int x0, int g,
                                   std::uint32_t lanes, RowCounts& counts) {
  int matched[kLanesWalkedAlong];
  int walked[kLanesWalkedAlong];
  int count = 0;
  std::uint32_t failedLanes = 0;
  for (std::uint32_t rest = lanes; rest != 0; rest &= rest - 1, ++count) {
    const int lane = static_cast<int>(_tzcnt_u32(rest));
    const int x = x0 + lane;
    const int columnEnd = std::min(job.pattern->width, job.screen->width - x);
    const std::uint8_t* const blue = rowBlue + x;
    int matchedPixels = 0;
    for (int first = 0; first < columnEnd; first += kLanes) {
      // Columns 1 to columnEnd - 1 whose screen pixel is not of the corner
      // colour.
      std::uint32_t compared =
          static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
              Load32(blue + 3 * length + first), _mm256_setzero_si256())));
      if (first == 0) compared &= ~std::uint32_t{1};
      if (columnEnd - first < kLanes)
        compared &= FirstLaneBits(columnEnd - first);
      __m256i misses = _mm256_setzero_si256();
      for (int c = 0; c < 3; ++c) {
        const __m256i screen = Load32(blue + c * length + first);
        if constexpr (kExact) {
          misses = _mm256_or_si256(
              misses,
              _mm256_xor_si256(screen, Load32(tables + 256 * c + first)));
        } else {
          misses = _mm256_or_si256(
              misses, Outside(screen, Load32(tables + 512 * c + first),
                              Load32(tables + 512 * c + 256 + first)));
        }
      }
      const std::uint32_t failing =
          compared & ~static_cast<std::uint32_t>(_mm256_movemask_epi8(
                         _mm256_cmpeq_epi8(misses, _mm256_setzero_si256())));
      if (failing != 0) {
        matchedPixels += _mm_popcnt_u32(compared & ((failing & -failing) - 1));
        failedLanes |= std::uint32_t{1} << lane;
        break;
      }
      matchedPixels += _mm_popcnt_u32(compared);
    }
    matched[count] = matchedPixels;
    walked[count] = lane;
  }
  // Each lane gains its own count: the group's counters need room for the
  // largest.
  MakeRoomFor(counts, g, *std::max_element(matched, matched + count));
  std::uint8_t* const counted =
      counts.matched + static_cast<std::size_t>(g) * kLanes;
  for (int k = 0; k < count; ++k) {
    counted[walked[k]] =
        static_cast<std::uint8_t>(counted[walked[k]] + matched[k]);
  }
  return LanesOfBits(lanes & ~failedLanes);
}

// Adds `count` to the matched counts of the lanes set in `lanes` of group g,
// flushing the group first where they could overflow.
TARVEX_AVX2 inline void AddMatched(RowCounts& counts, int g, __m256i lanes,
                                   int count) {
  std::uint8_t* const matched =
      counts.matched + static_cast<std::size_t>(g) * kLanes;
  // In parts an 8-bit counter takes, flushed in between.
  for (int left = count; left > 0;) {
    const int part = std::min(left, 250);
    MakeRoomFor(counts, g, part);
    Store32(matched,
            _mm256_add_epi8(
                Load32(matched),
                _mm256_and_si256(lanes, Set(static_cast<std::uint8_t>(part)))));
    left -= part;
  }
}

// A pattern row over screen pixels all of `colour` (none of the corner
// colour): the pixels matched from column 1 up to the first that fails,
// and whether one does. Its lookup tables give 32 columns a step.
struct RunOutcome {
  int matched = 0;
  bool fails = false;
};

template <bool kExact>
TARVEX_AVX2 inline RunOutcome OutcomeOverRun(const BandJob& job, int j,
                                             const std::uint8_t* tables,
                                             const std::uint8_t colour[3]) {
  const int width = job.pattern->width;
  const int tabled = std::min(width, 256);
  for (int first = 0; first < tabled; first += kLanes) {
    __m256i misses = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
      const __m256i value = Set(colour[c]);
      if constexpr (kExact) {
        misses = _mm256_or_si256(
            misses, _mm256_xor_si256(value, Load32(tables + 256 * c + first)));
      } else {
        misses = _mm256_or_si256(
            misses, Outside(value, Load32(tables + 512 * c + first),
                            Load32(tables + 512 * c + 256 + first)));
      }
    }
    std::uint32_t failing = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(misses, _mm256_setzero_si256())));
    // Only columns 1 to width - 1 are compared.
    if (first == 0) failing &= ~std::uint32_t{1};
    if (tabled - first < kLanes) failing &= FirstLaneBits(tabled - first);
    if (failing != 0) {
      return {first + static_cast<int>(_tzcnt_u32(failing)) - 1, true};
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
TARVEX_AVX2 __attribute__((noinline)) void SettlePassedLanes(
    const BandJob& job, const std::uint8_t* tables, const std::uint8_t* rowBlue,
    std::size_t length, bool runs, int j, int g, int x0, __m256i passed,
    RunOutcomeOfColour& lastRun, RowCounts& counts) {
  const std::uint8_t* const planes = rowBlue + x0 + 1;
  __m256i walked = passed;
  if (runs) {
    // At least width - 2 pixels on of the lane's column 1's colour: a run
    // of 255 or more goes on in the run 255 pixels on.
    // Only lanes whose column 1 is compared: not those of a run of the
    // corner colour whose end is unknown.
    const int needed = job.pattern->width - 2;
    __m256i inOneRun = _mm256_and_si256(
        passed,
        _mm256_cmpeq_epi8(Load32(planes + 3 * length), _mm256_setzero_si256()));
    for (int covered = 0; covered < needed && !None(inOneRun); covered += 255) {
      if (covered > 0 && x0 + covered + kLanes > job.screen->width) {
        inOneRun = _mm256_setzero_si256();  // no lane's row fits there
        break;
      }
      const __m256i run = Load32(planes + 7 * length + covered);
      const __m256i least =
          Set(static_cast<std::uint8_t>(std::min(needed - covered, 255)));
      inOneRun = _mm256_and_si256(
          inOneRun, _mm256_cmpeq_epi8(_mm256_max_epu8(run, least), run));
    }
    if (!None(inOneRun)) {
      // The first such lane's colour: its column 1's. The lanes of that
      // colour score this row alike; those of another run are walked.
      const std::size_t lane = _tzcnt_u32(
          static_cast<std::uint32_t>(_mm256_movemask_epi8(inOneRun)));
      const std::uint8_t colour[3] = {planes[4 * length + lane],
                                      planes[5 * length + lane],
                                      planes[6 * length + lane]};
      const __m256i same = _mm256_and_si256(
          _mm256_and_si256(
              inOneRun,
              _mm256_cmpeq_epi8(Load32(planes + 4 * length), Set(colour[0]))),
          _mm256_and_si256(
              _mm256_cmpeq_epi8(Load32(planes + 5 * length), Set(colour[1])),
              _mm256_cmpeq_epi8(Load32(planes + 6 * length), Set(colour[2]))));
      const std::uint32_t packed =
          colour[0] | (colour[1] << 8) | (std::uint32_t{colour[2]} << 16);
      if (packed != lastRun.colour) {
        lastRun.outcome = OutcomeOverRun<kExact>(job, j, tables, colour);
        lastRun.colour = packed;
      }
      AddMatched(counts, g, same, lastRun.outcome.matched);
      if (lastRun.outcome.fails) CountFailed(counts, g, same);
      walked = _mm256_andnot_si256(same, passed);
    }
  }
  if (!None(walked)) {
    const std::uint32_t walkedBits =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(walked));
    const __m256i alive =
        _mm_popcnt_u32(walkedBits) <= kLanesWalkedAlong &&
                job.pattern->width <= 256
            ? WalkLanesAlong<kExact>(job, tables, rowBlue, length, x0, g,
                                     walkedBits, counts)
            : WalkRow<kExact>(job, rowBlue, length, x0, j, g, walked, counts);
    CountFailed(counts, g, _mm256_andnot_si256(alive, walked));
  }
}

// Compares pattern row j with screen row y + j (`rowBlue`, its blue plane)
// for every lane group of the candidate row: each candidate's first
// compared pixel is the next one not of the corner colour, looked up
// directly; the rows whose first pixel passes are walked.
template <bool kExact, bool kGuarded>
TARVEX_AVX2 inline void ComparePatternRow(const BandJob& job,
                                          const std::uint8_t* tables,
                                          const std::uint8_t* rowBlue,
                                          std::size_t length, bool runs, int j,
                                          RowCounts& counts) {
  constexpr int kTables = kExact ? 3 : 6;
  // The distances of the lanes whose first compared pixel lies inside the
  // row: columns 1 to 255 are looked up; in rows wider than 256
  // pixels a lane at distance 255 compares a pixel further on, unknown
  // yet, and is walked.
  const __m256i lastDistance =
      Set(static_cast<std::uint8_t>(std::min(job.pattern->width - 2, 254)));
  const __m256i one = Set(1);
  const __m256i beyondFirstBlock = Set(0xF0);
  // kGuarded: lanes may be out of reach, or rows wider than 256 pixels;
  // without, the loop below reads neither.
  const bool prunes = kGuarded && counts.mostFailures < 254;
  const bool far = kGuarded && job.pattern->width > 256;
  RunOutcomeOfColour lastRun;
  const __m256i outAt =
      Set(static_cast<std::uint8_t>(std::min(counts.mostFailures + 1, 255)));
  // The row's first 16 columns, where on real screens nearly every compared
  // column lies.
  __m256i firstBlock[kTables];
  for (int t = 0; t < kTables; ++t) {
    firstBlock[t] = _mm256_broadcastsi128_si256(Load16(tables + 256 * t));
  }
  const int lastGroup = counts.groups - 1;
  for (int g = 0; g <= lastGroup; ++g) {
    const int x0 = job.band.x1 + kLanes * g;
    // The planes from candidate x0's column 1, where its row's pixels start.
    const std::uint8_t* const planes = rowBlue + x0 + 1;
    const __m256i distance = Load32(planes + 3 * length);
    const __m256i column = _mm256_add_epi8(distance, one);
    __m256i lanes = Set(255);
    if (g == lastGroup) {
      lanes =
          _mm256_cmpgt_epi8(Set(static_cast<std::uint8_t>(job.band.x2 - x0)),
                            Load32(kLaneNumbers.lanes));
    }
    std::uint8_t* const out = counts.out + static_cast<std::size_t>(g) * kLanes;
    if (prunes) lanes = _mm256_andnot_si256(Load32(out), lanes);
    const __m256i compared = _mm256_and_si256(
        lanes,
        _mm256_cmpeq_epi8(_mm256_min_epu8(distance, lastDistance), distance));
    __m256i unknown = _mm256_setzero_si256();
    if (far) {
      unknown = _mm256_and_si256(lanes, _mm256_cmpeq_epi8(distance, Set(255)));
    }
    if (None(_mm256_or_si256(compared, unknown))) continue;
    __m256i values[kTables];
    if (_mm256_testz_si256(_mm256_and_si256(compared, column),
                           beyondFirstBlock) != 0) {
      // Every compared column below 16: PSHUFB's own index.
      for (int t = 0; t < kTables; ++t) {
        values[t] = _mm256_shuffle_epi8(firstBlock[t], column);
      }
    } else {
      // The compared lanes' lowest and highest columns.
      const int lowest = SmallestLane(
          _mm256_or_si256(column, _mm256_andnot_si256(compared, Set(255))));
      const int highest =
          255 - SmallestLane(_mm256_andnot_si256(
                    _mm256_and_si256(column, compared), Set(255)));
      LookUpColumns<kTables>(tables, column, lowest, highest, values);
    }
    const __m256i nextBlue = Load32(planes + 4 * length);
    const __m256i nextGreen = Load32(planes + 5 * length);
    const __m256i nextRed = Load32(planes + 6 * length);
    __m256i misses;
    if constexpr (kExact) {
      misses = _mm256_or_si256(
          _mm256_or_si256(_mm256_xor_si256(nextBlue, values[0]),
                          _mm256_xor_si256(nextGreen, values[1])),
          _mm256_xor_si256(nextRed, values[2]));
    } else {
      misses = _mm256_or_si256(
          _mm256_or_si256(Outside(nextBlue, values[0], values[1]),
                          Outside(nextGreen, values[2], values[3])),
          Outside(nextRed, values[4], values[5]));
    }
    const __m256i passed = _mm256_and_si256(
        compared, _mm256_cmpeq_epi8(misses, _mm256_setzero_si256()));
    // Rows whose first compared pixel fails end there; the few that pass
    // are walked again in full (the walk counts their first pixel too), as
    // are those whose first compared pixel is unknown.
    CountFailed(counts, g, _mm256_andnot_si256(passed, compared));
    const __m256i settled = _mm256_or_si256(passed, unknown);
    if (!None(settled)) {
      SettlePassedLanes<kExact>(job, tables, rowBlue, length, runs, j, g, x0,
                                settled, lastRun, counts);
    }
    if (prunes) {
      // Counts flushed to the 32-bit totals only delay this.
      const __m256i failed =
          Load32(counts.failed + static_cast<std::size_t>(g) * kLanes);
      Store32(out,
              _mm256_or_si256(
                  Load32(out),
                  _mm256_cmpeq_epi8(_mm256_max_epu8(failed, outAt), failed)));
    }
  }
  EndPatternRow(counts);
}

// Evaluates the candidates of row y over `rows` pattern rows of `planes`,
// appending the hits.
template <bool kExact, bool kGuarded>
TARVEX_AVX2 void ScanCandidateRow(const BandJob& job, int y, int rows,
                                  const ScreenPlanes& planes, RowCounts& counts,
                                  std::vector<FoundItem>& found) {
  constexpr std::size_t kTableBytes = (kExact ? 3 : 6) * 256;
  counts.Clear();
  for (int j = 0; j < rows; ++j) {
    ComparePatternRow<kExact, kGuarded>(
        job, job.patternColumns + static_cast<std::size_t>(j) * kTableBytes,
        planes.Blue(y + j), planes.planeLength,
        planes.planeCount >= kAvx2TolerantPlaneCount, j, counts);
  }
  for (int g = 0; g < counts.groups; ++g) {
    const int x0 = job.band.x1 + kLanes * g;
    ScoreGroup(counts, g, job, x0, y, FirstLaneBits(job.band.x2 - x0), found);
  }
}

// Not compiled for AVX2 itself: its lambdas only call functions that are.
template <bool kExact, bool kGuarded>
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
        ScanCandidateRow<kExact, kGuarded>(job, y, rows, planes, counts, found);
      });
}

}  // namespace

void Avx2ScanBand(const BandJob& job, std::vector<FoundItem>& found) {
  if (job.band.y1 >= job.band.y2) return;
  // Lanes that can fall out of reach, or rows wider than the lookup
  // tables' 256 columns.
  const bool guarded = MostFailuresToReach(*job.pattern, job.accuracy) < 254 ||
                       job.pattern->width > 256;
  if (job.exact) {
    guarded ? ScanBandWith<true, true>(job, found)
            : ScanBandWith<true, false>(job, found);
  } else {
    guarded ? ScanBandWith<false, true>(job, found)
            : ScanBandWith<false, false>(job, found);
  }
}

void Avx2FillScreenPlanes(const ImageDescriptor& screen,
                          const std::uint8_t corner[3], int firstRow,
                          int endRow, ScreenPlanes& planes) {
  for (int row = firstRow; row < endRow; ++row) {
    SplitRow(screen, row, corner, planes);
  }
}

#else  // not x86-64: the scan is never chosen.

void Avx2ScanBand(const BandJob&, std::vector<FoundItem>&) {}
void Avx2FillScreenPlanes(const ImageDescriptor&, const std::uint8_t[3], int,
                          int, ScreenPlanes&) {}

#endif

std::size_t Avx2ScratchBytes(int bandWidth) {
  const std::size_t groups =
      (static_cast<std::size_t>(std::max(bandWidth, 0)) + kLanes - 1) / kLanes;
  return groups * kLanes * (1 + 1 + 4 + 4 + 1) + groups * (sizeof(int) + 1);
}

}  // namespace tarvex::fast_scan
