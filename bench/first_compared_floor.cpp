/*
 * Counts the pairs of candidate and pattern row whose first compared pixel passes, with one vector
 * kernel for each instruction set. FirstComparedFloor builds the pattern's column tables and gives
 * each task a band of candidate rows with a ring and a counter row of its own, so that tasks share
 * just read-only data and the final total. Within a band, screen rows must be split into the ring
 * before CountCandidateRow reads them. That function runs a kernel once per pattern row, gathering
 * byte counts that are summed at the end.
 */
#include "bench/first_compared_floor.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/avx2_band_scan.h"
#include "search/avx512_band_scan.h"
#include "search/screen_planes.h"
#include "search/tolerance_table.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// These attributes let single functions use the instructions whatever the file is compiled for.
// Such a function must not run on a processor without them, so callers ask ProcessorRunsFloor
// first.
#define TARVEX_FLOOR_AVX2 __attribute__((target("avx2,bmi")))
#define TARVEX_FLOOR_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,bmi")))

namespace tarvex::bench {
namespace {

// Candidate rows a thread takes at a time.
constexpr int kRowsATake = 4;

// What every candidate row's kernel reads.
struct FloorJob {
  const ImageDescriptor& screen;
  const ImageDescriptor& pattern;
  const fast_scan::ScreenPlanes& planes;
  const std::uint8_t* tables;  // PatternColumnTables
  std::size_t tableBytes;      // a pattern row's
  bool exact;
  // A pattern row adds at most 1 to a candidate's byte count, so 255 rows cannot overflow it.
  int rows;  // pattern rows compared, at most 255
};

TARVEX_FLOOR_AVX2 inline __m256i Set32(int value) {
  return _mm256_set1_epi8(static_cast<char>(value));
}

// Folds 32 bytes to 16, then each pair of neighbours to one 16-bit lane, because minpos works on
// 16-bit lanes. Its result carries the lane's index above bit 15, which the last mask drops.
TARVEX_FLOOR_AVX2 inline int SmallestLane(__m256i v) {
  const __m128i half =
      _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  const __m128i pairs = _mm_min_epu8(half, _mm_srli_epi16(half, 8));
  return _mm_cvtsi128_si32(
             _mm_minpos_epu16(_mm_and_si128(pairs, _mm_set1_epi16(0xFF)))) &
         0xFFFF;
}

TARVEX_FLOOR_AVX2 inline __m256i load(const std::uint8_t* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// Adds, for 32 candidates a step, 1 where the first compared pixel of
// pattern row `tables` passes; the planes are the AVX2 scan's (each entry
// for its own column).
template <bool kExact>
TARVEX_FLOOR_AVX2 void CountRowAvx2(const FloorJob& job,
                                    const std::uint8_t* rowBlue,
                                    const std::uint8_t* tables,
                                    std::uint8_t* counts) {
  constexpr int kTables = kExact ? 3 : 6;
  const std::size_t length = job.planes.planeLength;
  // Distance d stands for pattern column d + 1, so a pattern 10 wide compares distances up to 8.
  // The cap of 254 keeps the column within a byte: 255 + 1 would wrap to column 0.
  const __m256i lastDistance = Set32(std::min(job.pattern.width - 2, 254));
  __m256i firstBlock[kTables];
  for (int t = 0; t < kTables; ++t) {
    firstBlock[t] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(tables + 256 * t)));
  }
  for (int x0 = 0; x0 < job.screen.width; x0 += 32) {
    // Candidate x starts looking at screen column x + 1, as column 0 of the pattern is not
    // compared here.
    const std::uint8_t* const planes = rowBlue + x0 + 1;
    const __m256i distance = load(planes + 3 * length);
    const __m256i column = _mm256_add_epi8(distance, Set32(1));
    // AVX2 has no unsigned byte "less or equal"; the smaller of two values equals the first
    // exactly when the first is not above the second.
    const __m256i compared =
        _mm256_cmpeq_epi8(_mm256_min_epu8(distance, lastDistance), distance);
    __m256i values[kTables];
    // When all compared columns are below 16, one shuffle of the first table block answers for all
    // 32 lanes. Lanes not compared may look up anything, as `compared` masks them out at the end.
    if (_mm256_testz_si256(_mm256_and_si256(compared, column), Set32(0xF0))) {
      for (int t = 0; t < kTables; ++t) {
        values[t] = _mm256_shuffle_epi8(firstBlock[t], column);
      }
    } else {
      // Lanes not compared become 255 here and 0 for `highest`, so neither widens the range of
      // blocks visited. The largest column is found as the smallest complement. Compared columns
      // 20 and 37 give blocks 1 to 2.
      const int lowest = SmallestLane(
          _mm256_or_si256(column, _mm256_andnot_si256(compared, Set32(255))));
      const int highest =
          255 - SmallestLane(_mm256_andnot_si256(
                    _mm256_and_si256(column, compared), Set32(255)));
      for (int t = 0; t < kTables; ++t) values[t] = _mm256_setzero_si256();
      for (int block = lowest / 16; block <= highest / 16; ++block) {
        // A shuffle yields 0 where an index has its top bit set. Columns of this block become 0x70
        // to 0x7F and pick their entry; others end at 0x80 or more. Column 37 gives 0x75 in block
        // 2 (entry 5) but 0x85 in block 1, so OR-ing the blocks keeps one value a lane.
        const __m256i index = _mm256_adds_epu8(
            _mm256_sub_epi8(column, Set32(16 * block)), Set32(0x70));
        for (int t = 0; t < kTables; ++t) {
          values[t] = _mm256_or_si256(
              values[t],
              _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128(
                                      reinterpret_cast<const __m128i*>(
                                          tables + 256 * t + 16 * block))),
                                  index));
        }
      }
    }
    // Stays 0 in lanes where all three channels pass. With a tolerance, a channel passes from the
    // first table's value up to that plus the second's. For 100 and 20, a colour of 110 gives 10,
    // saturating to 0; 95 wraps to 251 and leaves 231.
    __m256i misses = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
      const __m256i next = load(planes + (4 + c) * length);
      misses = _mm256_or_si256(
          misses, kExact
                      ? _mm256_xor_si256(next, values[c])
                      : _mm256_subs_epu8(_mm256_sub_epi8(next, values[2 * c]),
                                         values[2 * c + 1]));
    }
    const __m256i passed = _mm256_and_si256(
        compared, _mm256_cmpeq_epi8(misses, _mm256_setzero_si256()));
    std::uint8_t* const count = counts + x0;
    // A passing lane is 0xFF, that is -1, so subtracting it adds 1.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(count),
                        _mm256_sub_epi8(load(count), passed));
  }
}

// The 256-byte table in `part` at `column` (below 128 unless `wide`).
TARVEX_FLOOR_AVX512 inline __m512i LookUp512(const __m512i part[4],
                                             __m512i column, bool wide) {
  // The permute reads the low 7 bits of an index and so covers 128 entries; bit 7 then chooses the
  // half. Column 200 is entry 72 of the upper half, which is byte 8 of part[3].
  const __m512i low = _mm512_permutex2var_epi8(part[0], column, part[1]);
  if (!wide) return low;
  const __m512i high = _mm512_permutex2var_epi8(part[2], column, part[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(column), low, high);
}

// The same for 64 candidates a step on the AVX-512 scan's planes (the last
// four a column to the left), the pattern row looked up by VPERMI2B.
template <bool kExact>
TARVEX_FLOOR_AVX512 void CountRowAvx512(const FloorJob& job,
                                        const std::uint8_t* rowBlue,
                                        const std::uint8_t* tables,
                                        std::uint8_t* counts) {
  constexpr int kTables = kExact ? 3 : 6;
  const std::size_t length = job.planes.planeLength;
  // Up to 128 columns, compared columns have bit 7 clear, and the second permute can be left out.
  const bool wide = job.pattern.width > 128;
  __m512i part[kTables][4];
  for (int t = 0; t < kTables; ++t) {
    for (int q = 0; q < 4; ++q) {
      part[t][q] = _mm512_loadu_si512(tables + 256 * t + 64 * q);
    }
  }
  const auto lookUp = [&](int t, __m512i column) {
    return LookUp512(part[t], column, wide);
  };
  const __m512i lastDistance =
      _mm512_set1_epi8(static_cast<char>(std::min(job.pattern.width - 2, 254)));
  for (int x0 = 0; x0 < job.screen.width; x0 += 64) {
    // No + 1 as in the AVX2 kernel: the planes read here are already stored one column to the
    // left.
    const std::uint8_t* const planes = rowBlue + x0;
    const __m512i distance = _mm512_loadu_si512(planes + 3 * length);
    const __m512i column = _mm512_add_epi8(distance, _mm512_set1_epi8(1));
    const __mmask64 compared = _mm512_cmple_epu8_mask(distance, lastDistance);
    __m512i misses = _mm512_setzero_si512();
    for (int c = 0; c < 3; ++c) {
      const __m512i next = _mm512_loadu_si512(planes + (4 + c) * length);
      misses = _mm512_or_si512(
          misses, kExact ? _mm512_xor_si512(next, lookUp(c, column))
                         : _mm512_subs_epu8(
                               _mm512_sub_epi8(next, lookUp(2 * c, column)),
                               lookUp(2 * c + 1, column)));
    }
    // Sets a bit where a compared lane has no miss; the masked add below leaves the other counts
    // as they were.
    const __mmask64 passed =
        _mm512_mask_testn_epi8_mask(compared, misses, misses);
    std::uint8_t* const count = counts + x0;
    const __m512i before = _mm512_loadu_si512(count);
    _mm512_storeu_si512(count, _mm512_mask_add_epi8(before, passed, before,
                                                    _mm512_set1_epi8(1)));
  }
}

// The sum of `counts` [0, width), padding past it included up to whole
// 32-byte blocks (left 0).
TARVEX_FLOOR_AVX2 std::uint64_t SumOfCounts(const std::uint8_t* counts,
                                            int width) {
  __m256i sums = _mm256_setzero_si256();
  for (int x = 0; x < width; x += 32) {
    // Summing absolute differences from 0 adds eight bytes into a 64-bit lane at a time, so byte
    // counts cannot overflow.
    sums = _mm256_add_epi64(
        sums, _mm256_sad_epu8(load(counts + x), _mm256_setzero_si256()));
  }
  alignas(32) std::uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

std::uint64_t CountCandidateRow(const FloorJob& job, FloorInstructionSet set,
                                int y, std::uint8_t* counts) {
  // Pattern rows below the screen's bottom edge are not counted: at y = 98 of 100, two remain.
  const int rows = std::min(job.rows, job.screen.height - y);
  // The counters are used again for the next candidate row and must start from 0.
  std::fill(counts, counts + job.planes.planeLength, 0);
  for (int j = 0; j < rows; ++j) {
    const std::uint8_t* const rowBlue = job.planes.Blue(y + j);
    const std::uint8_t* const tables = job.tables + j * job.tableBytes;
    if (set == FloorInstructionSet::kAvx512) {
      job.exact ? CountRowAvx512<true>(job, rowBlue, tables, counts)
                : CountRowAvx512<false>(job, rowBlue, tables, counts);
    } else {
      job.exact ? CountRowAvx2<true>(job, rowBlue, tables, counts)
                : CountRowAvx2<false>(job, rowBlue, tables, counts);
    }
  }
  return SumOfCounts(counts, job.screen.width);
}

}  // namespace

bool ProcessorRunsFloor(FloorInstructionSet set) {
  if (set == FloorInstructionSet::kAvx512) {
    return fast_scan::ProcessorRunsAvx512Scan();
  }
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi");
}

std::uint64_t FirstComparedFloor(const ImageDescriptor& screen,
                                 const ImageDescriptor& pattern,
                                 int colorDeviation, FloorInstructionSet set,
                                 int threads, WorkerPool& pool,
                                 FirstComparedRoom& room) {
  // With no more threads than screen rows, no band is empty.
  threads = std::clamp(threads, 1, screen.height);
  const int planeCount = set == FloorInstructionSet::kAvx512
                             ? fast_scan::kAvx512PlaneCount
                             : fast_scan::kAvx2PlaneCount;
  const int rows = std::min({pattern.height, screen.height, 255});
  const std::size_t planeLength = fast_scan::PlaneLength(screen.width);
  // A ring of `rows` rows a thread, as the search's tasks hold theirs, each
  // on cache lines of its own.
  const std::size_t ringBytes = planeLength * planeCount * rows;
  // The 64 spare bytes leave room for rounding the start up, which moves it by at most 63.
  room.planes.resize(ringBytes * threads + 64);
  std::uint8_t* const rings = reinterpret_cast<std::uint8_t*>(
      (reinterpret_cast<std::uintptr_t>(room.planes.data()) + 63) / 64 * 64);
  const fast_scan::ChannelWindows windows =
      fast_scan::ChannelWindowsFor(CurrentToleranceTable(), colorDeviation);
  const bool exact = colorDeviation == 0;
  const std::vector<std::uint8_t> tables =
      fast_scan::PatternColumnTables(pattern, rows, windows, exact);
  const std::uint8_t* const corner = pattern.Pixel(0, 0);
  room.counts.resize(planeLength * std::size_t(threads));
  std::atomic<std::uint64_t> matches{0};
  // Each thread takes a band of candidate rows and splits each screen row
  // its band compares into its ring, once; rows two bands compare are split
  // by both, as the search splits them.
  const auto task = [&](int index) {
    fast_scan::ScreenPlanes ring;
    ring.room = rings + ringBytes * std::size_t(index);
    // As many slots as pattern rows are enough: candidate row y reads screen rows y to y + rows -
    // 1, and the next one needs a single row more and no longer needs row y.
    ring.slots = rows;
    ring.planeCount = planeCount;
    ring.planeLength = planeLength;
    // 768 and 1536 are the 3 and 6 tables of 256 bytes that the kernels step through for a pattern
    // row.
    const FloorJob job{
        screen, pattern, ring, tables.data(), exact ? 768u : 1536u,
        exact,  rows};
    std::uint8_t* const counts =
        room.counts.data() + planeLength * std::size_t(index);
    // Neighbouring bands use the same formula for their shared edge, so they neither overlap nor
    // leave a gap: 10 rows on 3 threads give 0 to 3, 3 to 6 and 6 to 10. The product is taken in
    // 64 bits so that it cannot overflow an int.
    const int first =
        static_cast<int>(std::int64_t{screen.height} * index / threads);
    const int end =
        static_cast<int>(std::int64_t{screen.height} * (index + 1) / threads);
    int split = first;  // rows [.., split) are in the ring
    std::uint64_t own = 0;
    for (int y = first; y < end; ++y) {
      // With 4 pattern rows and a band from row 100, the first candidate row splits 100 to 103 and
      // the next just 104.
      for (; split < std::min(y + rows, screen.height); ++split) {
        if (set == FloorInstructionSet::kAvx512) {
          fast_scan::Avx512FillScreenPlanes(screen, corner, split, split + 1,
                                            ring);
        } else {
          fast_scan::Avx2FillScreenPlanes(screen, corner, split, split + 1,
                                          ring);
        }
      }
      own += CountCandidateRow(job, set, y, counts);
    }
    // Added once per task, so that threads do not contend for the total at each row.
    matches += own;
  };
  pool.EnsureThreads(threads - 1);
  pool.RunTogether(threads, task);
  // The total is complete here because RunTogether is relied on to return after the last task has
  // ended; the tasks also use this function's locals by reference.
  return matches;
}

}  // namespace tarvex::bench
