// For every candidate row, candidates x0 .. x0 + N - 1 share one pass over the
// pattern: lane l keeps whether its current pattern row is still alive and
// counts matched pixels and failed rows; a pattern row ends when every lane
// has failed. Runs of corner-coloured screen pixels under all live lanes are
// jumped over. Counts are exact, so the scores are the reference scan's to
// the bit.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "search/vector_band_scan.cpp"
#include "search/vector_band_scan.h"

#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#if HWY_ARCH_X86
#include <cpuid.h>
#endif

#include "search/avx2_band_scan.h"
#include "search/avx512_band_scan.h"
#include "search/screen_planes-inl.h"
#include "search/screen_planes.h"
#include "search/strict_scan-inl.h"
#include "search/strict_scan.h"
#include "search/vector_scan_job.h"

HWY_BEFORE_NAMESPACE();
namespace tarvex::fast_scan {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// More lanes keep rows alive longer; 32 was measured best.
using LaneTag = hn::CappedTag<std::uint8_t, 32>;
using Lanes = hn::Vec<LaneTag>;
using LaneMask = hn::Mask<LaneTag>;

// 8-bit lane counters are added to the 32-bit totals before they can pass
// this.
constexpr int kMaxCount = 255;

// The 32-bit totals of a lane group's counts, kept by its band.
struct LaneTotals {
  std::uint32_t matched[hn::MaxLanes(LaneTag())] = {};
  std::uint32_t failed[hn::MaxLanes(LaneTag())] = {};
};

// Per lane of a lane group: pixels matched and pattern rows failed.
struct LaneCounts {
  Lanes matchedPixels;   // since the last flush
  Lanes failedRows;      // since the last flush
  int steps = 0;         // compared steps since the last flush
  int rows = 0;          // pattern rows since the last flush
  bool flushed = false;  // whether `totals` belong to this lane group yet
  LaneTotals* totals;
};

HWY_INLINE void FlushCounts(LaneTag d, LaneCounts& counts) {
  AddLanesTo(d, counts.matchedPixels, !counts.flushed, counts.totals->matched);
  AddLanesTo(d, counts.failedRows, !counts.flushed, counts.totals->failed);
  counts.flushed = true;
  counts.matchedPixels = hn::Zero(d);
  counts.failedRows = hn::Zero(d);
  counts.steps = 0;
  counts.rows = 0;
}

// The four planes of one screen row, from the lane group's first column.
struct PlaneRow {
  const std::uint8_t* blue;
  const std::uint8_t* green;
  const std::uint8_t* red;
  const std::uint8_t* distance;
};

PlaneRow PlaneRowAt(const std::uint8_t* rowBlue, std::size_t planeLength,
                    int x0) {
  const std::uint8_t* blue = rowBlue + x0;
  return {blue, blue + planeLength, blue + 2 * planeLength,
          blue + 3 * planeLength};
}

// Lanes whose screen pixel at column i passes all three channels of
// `patternPixel`.
template <bool kExact>
HWY_INLINE LaneMask PixelPasses(LaneTag d, const PlaneRow& row, int i,
                                const std::uint8_t* patternPixel,
                                const ChannelWindows& windows) {
  const Lanes blue = hn::LoadU(d, row.blue + i);
  const Lanes green = hn::LoadU(d, row.green + i);
  const Lanes red = hn::LoadU(d, row.red + i);
  if constexpr (kExact) {
    return hn::And(hn::Eq(blue, hn::Set(d, patternPixel[0])),
                   hn::And(hn::Eq(green, hn::Set(d, patternPixel[1])),
                           hn::Eq(red, hn::Set(d, patternPixel[2]))));
  } else {
    const auto window = [&windows](std::uint8_t value) {
      return std::pair{windows.low[value], windows.span[value]};
    };
    const auto [blueLow, blueSpan] = window(patternPixel[0]);
    const auto [greenLow, greenSpan] = window(patternPixel[1]);
    const auto [redLow, redSpan] = window(patternPixel[2]);
    return hn::And(InWindow(d, blue, blueLow, blueSpan),
                   hn::And(InWindow(d, green, greenLow, greenSpan),
                           InWindow(d, red, redLow, redSpan)));
  }
}

// Compares pattern row `patternRow` from column 1 up to `columnEnd` with the
// screen row under the lanes in `alive`, counting matched pixels; with
// kMasked, only the columns `maskRow` does not leave out. Returns the lanes
// still alive at the row's end: those whose row did not fail.
template <bool kExact, bool kMasked>
HWY_INLINE LaneMask ScanPatternRow(LaneTag d, const PlaneRow& screenRow,
                                   const std::uint8_t* patternRow,
                                   const std::uint8_t* maskRow, int columnEnd,
                                   const ChannelWindows& windows,
                                   LaneMask alive, LaneCounts& counts) {
  int i = 1;
  while (i < columnEnd) {
    if constexpr (kMasked) {
      if (maskRow[i] == 0) {
        ++i;
        continue;
      }
    }
    const Lanes distances = hn::LoadU(d, screenRow.distance + i);
    const LaneMask compared = hn::And(alive, hn::Eq(distances, hn::Zero(d)));
    if (hn::AllFalse(d, compared)) {
      // Every live lane is on a corner-coloured pixel: go on at the nearest
      // pixel that one of them compares. Lanes past the screen's edge see
      // only padding (distance 255) and end the row this way.
      i += SmallestLane(d, hn::IfThenElse(alive, distances, hn::Set(d, 255)));
    } else {
      const LaneMask passed =
          PixelPasses<kExact>(d, screenRow, i, patternRow + 3 * i, windows);
      const LaneMask failed = hn::AndNot(passed, compared);
      counts.matchedPixels =
          AddOneWhere(d, counts.matchedPixels, hn::And(compared, passed));
      alive = hn::AndNot(failed, alive);
      // A step adds at most 1 to a lane; once all lanes failed, the rest of
      // the row matches nothing.
      if (hn::AllFalse(d, alive)) break;
      if (++counts.steps == kMaxCount) FlushCounts(d, counts);
      ++i;
    }
  }
  return alive;
}

// Appends the hits among lanes [0, active) of the group at (x0, y).
HWY_INLINE void ScoreLaneGroup(LaneTag d, LaneCounts& counts,
                               const BandJob& job, int x0, int y, int active,
                               std::vector<FoundItem>& found) {
  // Without a matched pixel the score is 0 (or nothing was compared), which
  // only an accuracy of 0 or below accepts.
  if (!counts.flushed &&
      hn::AllFalse(d, hn::Ne(counts.matchedPixels, hn::Zero(d))) &&
      !(job.accuracy <= 0)) {
    return;
  }
  FlushCounts(d, counts);
  for (int l = 0; l < active; ++l) {
    const std::uint32_t compared =
        counts.totals->matched[l] + counts.totals->failed[l];
    if (compared == 0) continue;
    const double score = static_cast<double>(counts.totals->matched[l]) /
                         static_cast<double>(compared) * 100;
    if (score >= job.accuracy) found.push_back(FoundItem{x0 + l, y, score});
  }
}

// Evaluates the candidates (x0 .. x0 + lanes - 1, y) inside the band's
// columns over `rows` pattern rows; `screenRows[j]` is the blue plane of
// screen row y + j.
template <bool kExact, bool kMasked>
HWY_INLINE void ScanLaneGroup(LaneTag d, const BandJob& job,
                              const std::uint8_t* const* screenRows,
                              std::size_t planeLength, int y, int rows, int x0,
                              LaneTotals& totals,
                              std::vector<FoundItem>& found) {
  const int active = std::min(static_cast<int>(hn::Lanes(d)), job.band.x2 - x0);
  const LaneMask inZone = hn::FirstN(d, static_cast<std::size_t>(active));
  // Columns right of the screen's edge for the first lane; the other lanes
  // meet the edge earlier and see padding there.
  const int columnEnd = std::min(job.pattern->width, job.screen->width - x0);
  LaneCounts counts;
  counts.matchedPixels = hn::Zero(d);
  counts.failedRows = hn::Zero(d);
  counts.totals = &totals;
  for (int j = 0; j < rows; ++j) {
    const std::uint8_t* const maskRow =
        kMasked ? job.comparedPixels +
                      static_cast<std::size_t>(j) *
                          static_cast<std::size_t>(job.pattern->width)
                : nullptr;
    const LaneMask alive = ScanPatternRow<kExact, kMasked>(
        d, PlaneRowAt(screenRows[j], planeLength, x0), job.pattern->Pixel(0, j),
        maskRow, columnEnd, *job.windows, inZone, counts);
    // A lane that is no longer alive failed this row, once.
    counts.failedRows =
        AddOneWhere(d, counts.failedRows, hn::AndNot(alive, inZone));
    if (++counts.rows == kMaxCount) FlushCounts(d, counts);
  }
  ScoreLaneGroup(d, counts, job, x0, y, active, found);
}

template <bool kExact, bool kMasked>
void ScanBandWith(const BandJob& job, std::vector<FoundItem>& found) {
  const LaneTag d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const std::uint8_t** const screenRows = job.screenRows;
  LaneTotals totals;
  ForEachCandidateRow(
      job, found,
      [&](int row, ScreenPlanes& ring) {
        SplitRowIntoPlanes(*job.screen, row, job.pattern->Pixel(0, 0), ring);
      },
      [&](int y, int rows, const ScreenPlanes& planes) {
        for (int j = 0; j < rows; ++j) screenRows[j] = planes.Blue(y + j);
        for (int x0 = job.band.x1; x0 < job.band.x2; x0 += lanes) {
          ScanLaneGroup<kExact, kMasked>(d, job, screenRows, planes.planeLength,
                                         y, rows, x0, totals, found);
        }
      });
}

void ScanBand(const BandJob& job, std::vector<FoundItem>& found) {
  if (job.band.y1 >= job.band.y2) return;
  if (job.strict != nullptr) {
    ScanStrictBand(job, found);
  } else if (job.comparedPixels != nullptr) {
    if (job.exact) {
      ScanBandWith<true, true>(job, found);
    } else {
      ScanBandWith<false, true>(job, found);
    }
  } else if (job.exact) {
    ScanBandWith<true, false>(job, found);
  } else {
    ScanBandWith<false, false>(job, found);
  }
}

// Splits screen rows [firstRow, endRow) into `planes`.
void FillScreenPlanes(const ImageDescriptor& screen,
                      const std::uint8_t corner[3], int firstRow, int endRow,
                      ScreenPlanes& planes) {
  for (int row = firstRow; row < endRow; ++row) {
    SplitRowIntoPlanes(screen, row, corner, planes);
  }
}

}  // namespace HWY_NAMESPACE
}  // namespace tarvex::fast_scan
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace tarvex {
namespace fast_scan {
namespace {

// One compiled variant of the scan. The variants are chosen here rather than
// through Highway's run-time dispatch: that lives in libhwy, whose loading
// measures its timer's resolution and costs every run milliseconds before
// main.
struct ScanVariant {
  std::int64_t target;
  void (*scanBand)(const BandJob&, std::vector<FoundItem>&);
  void (*fillPlanes)(const ImageDescriptor&, const std::uint8_t[3], int, int,
                     ScreenPlanes&);
  int planeCount;
  int maxPatternWidth;  // wider patterns go to the next variant
  bool looksUpColumns;  // reads BandJob::patternColumns
  // The bytes of a band task's scratch for a band that wide, for the
  // variants that look columns up.
  std::size_t (*scratchBytes)(int bandWidth);
  // Planes a row adds where the deviation is not 0.
  int tolerantExtraPlanes = 0;
  // Where the deviation is not 0, wider patterns go to the next variant.
  int maxTolerantPatternWidth = std::numeric_limits<int>::max();
};

#define TARVEX_SCAN_VARIANT(ns, target)                             \
  ScanVariant {                                                     \
    target, &ns::ScanBand, &ns::FillScreenPlanes, kBasicPlaneCount, \
        std::numeric_limits<int>::max(), false, nullptr             \
  }

// Best first; the last one runs anywhere. The column-lookup scans are
// written with intrinsics: Highway's AVX-512 targets have no two-table byte
// lookup in the version the build uses, and the AVX2 one's lookup is made
// of shuffles within 128-bit halves.
constexpr ScanVariant kScanVariants[] = {
#if HWY_ARCH_X86_64
    ScanVariant{HWY_AVX3_DL, &Avx512ScanBand, &Avx512FillScreenPlanes,
                kAvx512PlaneCount, kAvx512MaxPatternWidth, true,
                &Avx512ScratchBytes,
                kAvx512TolerantPlaneCount - kAvx512PlaneCount,
                kAvx512MaxTolerantPatternWidth},
#endif
#if HWY_TARGETS & HWY_AVX2
#if HWY_ARCH_X86_64
    // The same instruction set twice: patterns wider than the column
    // lookup takes, and the strict score and masks, go to the column walk.
    ScanVariant{HWY_AVX2, &Avx2ScanBand, &Avx2FillScreenPlanes, kAvx2PlaneCount,
                kAvx2MaxPatternWidth, true, &Avx2ScratchBytes,
                kAvx2TolerantPlaneCount - kAvx2PlaneCount},
#endif
    TARVEX_SCAN_VARIANT(N_AVX2, HWY_AVX2),
#endif
#if HWY_TARGETS & HWY_SSE4
    TARVEX_SCAN_VARIANT(N_SSE4, HWY_SSE4),
#endif
#if HWY_TARGETS & HWY_SSSE3
    TARVEX_SCAN_VARIANT(N_SSSE3, HWY_SSSE3),
#endif
#if HWY_TARGETS & HWY_EMU128
    TARVEX_SCAN_VARIANT(N_EMU128, HWY_EMU128),
#endif
#if HWY_TARGETS & HWY_SCALAR
    TARVEX_SCAN_VARIANT(N_SCALAR, HWY_SCALAR),
#endif
};
#undef TARVEX_SCAN_VARIANT
static_assert((HWY_TARGETS & ~(HWY_AVX2 | HWY_SSE4 | HWY_SSSE3 | HWY_EMU128 |
                               HWY_SCALAR)) == 0,
              "a target the build compiles has no variant here");

// Whether this processor has every feature a target's code is compiled for
// (Highway's target strings). Anything that is not x86 runs only the
// build's static target.
bool ProcessorRuns(std::int64_t target) {
#if HWY_ARCH_X86
  switch (target) {
    case HWY_AVX3_DL:
      return ProcessorRuns(HWY_AVX2) && ProcessorRunsAvx512Scan();
    case HWY_AVX2: {
      // CPUID traps to the hypervisor in a virtual machine, and costs
      // microseconds before every search's tasks start: asked once.
      static const bool f16c = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 &&
               (ecx & bit_F16C) != 0;
      }();
      return ProcessorRuns(HWY_SSE4) && __builtin_cpu_supports("avx") &&
             __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma") &&
             f16c;
    }
    case HWY_SSE4:
      return ProcessorRuns(HWY_SSSE3) && __builtin_cpu_supports("sse4.1") &&
             __builtin_cpu_supports("sse4.2") &&
             __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
    case HWY_SSSE3:
      return __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
    default:
      return true;
  }
#else
  return target == HWY_STATIC_TARGET;
#endif
}

// The variant of `target`, or the best this processor runs when it is 0.
// Throws std::invalid_argument for a target it cannot run.
const ScanVariant& VariantFor(std::int64_t target) {
  for (const ScanVariant& variant : kScanVariants) {
    if ((target == 0 || variant.target == target) &&
        ProcessorRuns(variant.target)) {
      return variant;
    }
  }
  if (target == 0) return kScanVariants[std::size(kScanVariants) - 1];
  throw std::invalid_argument(std::string("this processor cannot run the ") +
                              hwy::TargetName(target) + " scan");
}

// VariantFor(target), or, for a pattern wider than it takes (at a
// deviation other than 0 where `tolerant`), the best variant after it that
// this processor runs.
const ScanVariant& VariantFor(std::int64_t target, int patternWidth,
                              bool tolerant) {
  const auto takes = [&](const ScanVariant& variant) {
    return patternWidth <= variant.maxPatternWidth &&
           (!tolerant || patternWidth <= variant.maxTolerantPatternWidth);
  };
  const ScanVariant& chosen = VariantFor(target);
  if (takes(chosen)) return chosen;
  const ScanVariant* after = &chosen + 1;
  for (; after != std::end(kScanVariants); ++after) {
    if (takes(*after) && ProcessorRuns(after->target)) return *after;
  }
  return kScanVariants[std::size(kScanVariants) - 1];
}

// The variant for a query under the strict score or a mask, which only the
// Highway variants scan: VariantFor(target), or the best after it that
// this processor runs.
const ScanVariant& VariantForRules(std::int64_t target) {
  const ScanVariant* chosen = &VariantFor(target);
  while (chosen->looksUpColumns && chosen + 1 != std::end(kScanVariants) &&
         ProcessorRuns((chosen + 1)->target)) {
    ++chosen;
  }
  return *chosen;
}

// Room for column tables of `bytes` bytes in `room`, on a page boundary with
// at least kReadApartBytes free on either side: nothing any thread writes
// lies near what every task reads. `fresh` tells whether the block is new.
std::uint8_t* ColumnTablesRoom(std::size_t bytes, SearchMemory& room,
                               bool& fresh) {
  const std::uintptr_t block =
      reinterpret_cast<std::uintptr_t>(room.patternColumns.Room(
          bytes + 2 * kReadApartBytes + kPageBytes, &fresh));
  // The first page boundary kReadApartBytes or more into the block: as much
  // stays free after the tables.
  return reinterpret_cast<std::uint8_t*>(
      (block + kReadApartBytes + kPageBytes - 1) / kPageBytes * kPageBytes);
}

// Returns the kept copy of `tables` in `room`, written only where it
// differs.
const std::uint8_t* KeepPatternColumns(const std::vector<std::uint8_t>& tables,
                                       SearchMemory& room) {
  bool fresh = false;
  std::uint8_t* const kept = ColumnTablesRoom(tables.size(), room, fresh);
  if (fresh || room.patternColumnBytes != tables.size() ||
      !std::equal(tables.begin(), tables.end(), kept)) {
    std::copy(tables.begin(), tables.end(), kept);
    room.patternColumnBytes = tables.size();
  }
  return kept;
}

// Calls visit(bytes, count) for each run of bytes the 64-lane scan's column
// tables of `rows` rows of `pattern` are made from: their kind and size, the
// windows where the deviation is not 0, and the pixels of those rows.
template <class Visit>
void ForEachColumnInput(const ImageDescriptor& pattern, int rows,
                        const ChannelWindows& windows, bool exact,
                        Visit visit) {
  const int shape[3] = {exact ? 1 : 0, pattern.width, rows};
  visit(reinterpret_cast<const std::uint8_t*>(shape), sizeof(shape));
  if (!exact) {
    visit(windows.low, sizeof(windows.low));
    visit(windows.span, sizeof(windows.span));
  }
  for (int j = 0; j < rows; ++j) {
    visit(pattern.Pixel(0, j), 3 * static_cast<std::size_t>(pattern.width));
  }
}

// The column tables for `pattern`, kept in `room`: made again only where
// the last search's were made from other pixels or windows. Comparing what
// they are made from takes a fraction of the time of making them again and
// comparing those.
const std::uint8_t* PatternColumnsFor(const ImageDescriptor& pattern, int rows,
                                      const ChannelWindows& windows, bool exact,
                                      SearchMemory& room) {
  std::vector<std::uint8_t>& inputs = room.patternColumnInputs;
  if (!inputs.empty()) {
    std::size_t at = 0;
    bool same = true;
    ForEachColumnInput(pattern, rows, windows, exact,
                       [&](const std::uint8_t* bytes, std::size_t count) {
                         same = same && count <= inputs.size() - at &&
                                std::equal(bytes, bytes + count,
                                           inputs.begin() + at);
                         at += count;
                       });
    bool fresh = false;
    std::uint8_t* const kept =
        ColumnTablesRoom(room.patternColumnBytes, room, fresh);
    if (same && at == inputs.size() && !fresh) return kept;
  }
  inputs.clear();  // until the tables below are kept
  const std::uint8_t* const kept = KeepPatternColumns(
      PatternColumnTables(pattern, rows, windows, exact), room);
  ForEachColumnInput(pattern, rows, windows, exact,
                     [&](const std::uint8_t* bytes, std::size_t count) {
                       inputs.insert(inputs.end(), bytes, bytes + count);
                     });
  return kept;
}

}  // namespace
}  // namespace fast_scan

std::vector<std::int64_t> InstructionSets() {
  std::vector<std::int64_t> targets;
  for (const fast_scan::ScanVariant& variant : fast_scan::kScanVariants) {
    if (fast_scan::ProcessorRuns(variant.target) &&
        (targets.empty() || targets.back() != variant.target)) {
      targets.push_back(variant.target);
    }
  }
  return targets;
}

std::vector<std::int64_t> CompiledInstructionSets() {
  std::vector<std::int64_t> targets;
  for (const fast_scan::ScanVariant& variant : fast_scan::kScanVariants) {
    if (targets.empty() || targets.back() != variant.target) {
      targets.push_back(variant.target);
    }
  }
  return targets;
}

const char* InstructionSetName(std::int64_t instructionSet) {
  return hwy::TargetName(instructionSet == 0 ? fast_scan::VariantFor(0).target
                                             : instructionSet);
}

namespace {

// How a search holds its screen planes, which cost a byte a pixel for each
// plane of every row they hold. Shared, they hold each row the zone's
// candidates compare, once; as rings of the tasks' own, each task holds the
// rows one candidate row compares, and splits the rows it shares with its
// neighbours again. The smaller wins, so memory never grows with the
// processor count beyond the shared size; where both would exceed the
// budget, fewer tasks run at once, each ring a task's.
struct PlaneLayout {
  std::int64_t sharedRows = 0;  // the rows the shared planes would hold
  int rowsCompared = 0;         // the rows one candidate row compares
  int taskCount = 0;            // the tasks that run at once
  bool fewerTasks = false;      // fewer than asked, for the budget
  bool shared = false;          // one set of planes, else a ring a task
};

PlaneLayout LayOutPlanes(const ImageDescriptor& screen,
                         const ImageDescriptor& pattern, int y1, int y2,
                         int planeCount, int taskCount) {
  PlaneLayout layout;
  const int endRow = std::min(screen.height, y2 - 1 + pattern.height);
  layout.sharedRows = endRow - y1;
  layout.rowsCompared = std::min(pattern.height, screen.height);
  layout.taskCount = taskCount;
  // Bytes of one row of the planes.
  const std::int64_t rowBytes =
      planeCount *
      static_cast<std::int64_t>(fast_scan::PlaneLength(screen.width));
  if (std::int64_t{taskCount} * layout.rowsCompared > layout.sharedRows &&
      layout.sharedRows * rowBytes > kPlaneMemoryBudget) {
    layout.taskCount = static_cast<int>(std::clamp<std::int64_t>(
        kPlaneMemoryBudget / (layout.rowsCompared * rowBytes), 1, taskCount));
    layout.fewerTasks = true;
  }
  layout.shared =
      layout.sharedRows <= std::int64_t{layout.taskCount} * layout.rowsCompared;
  return layout;
}

}  // namespace

std::vector<FoundItem> VectorSearch(const SearchQuery& query,
                                    const ToleranceTableView& table,
                                    RowScheduling scheduling, BandTasks tasks,
                                    SearchMemory* memory,
                                    std::int64_t instructionSet,
                                    int* tasksPlanned,
                                    std::int64_t* instructionSetRun) {
  const Zone& zone = query.zone;
  const int x1 = zone.x1, y1 = zone.y1, x2 = zone.x2, y2 = zone.y2;
  const ImageDescriptor* const screen = query.screen;
  const ImageDescriptor* const pattern = query.pattern;
  const bool strict = query.score == ScoreRule::kStrict;
  const bool byRules = strict || query.comparedPixels != nullptr;
  const fast_scan::ScanVariant& variant =
      byRules ? fast_scan::VariantForRules(instructionSet)
              : fast_scan::VariantFor(instructionSet, pattern->width,
                                      query.colorDeviation != 0);
  if (instructionSetRun != nullptr) *instructionSetRun = variant.target;
  // Not a number accepts no score; under the specified score a pattern one
  // pixel wide compares nothing.
  if (y1 >= y2 || x1 >= x2 || std::isnan(query.accuracy) ||
      (!strict && pattern->width < 2)) {
    const int taskCount = TaskCount(scheduling, tasks.processorCount);
    ClearBandTimes(tasks.times, taskCount);
    // Nothing to scan: no task the search planned was refused a thread.
    if (tasksPlanned != nullptr) *tasksPlanned = std::max(taskCount, 1);
    if (tasks.running != nullptr) *tasks.running = std::max(taskCount, 1);
    return {};
  }
  const std::uint8_t* corner = pattern->Pixel(0, 0);
  const int planeCount =
      variant.planeCount +
      (query.colorDeviation != 0 ? variant.tolerantExtraPlanes : 0);
  const PlaneLayout layout =
      LayOutPlanes(*screen, *pattern, y1, y2, planeCount,
                   std::max(TaskCount(scheduling, tasks.processorCount), 1));
  const std::int64_t sharedRows = layout.sharedRows;
  const int rowsCompared = layout.rowsCompared;
  const int taskCount = layout.taskCount;
  if (layout.fewerTasks) tasks.maxRunning = taskCount;
  if (tasksPlanned != nullptr) *tasksPlanned = taskCount;
  // The caller's kept memory, or this search's own.
  SearchMemory ownMemory;
  SearchMemory& room = memory != nullptr ? *memory : ownMemory;
  fast_scan::ScreenPlanes planes;
  std::vector<fast_scan::ScreenPlanes> rings;
  if (layout.shared) {
    planes = fast_scan::AllocateScreenPlanes(*screen, y1,
                                             static_cast<int>(sharedRows),
                                             planeCount, room.sharedPlanes);
  } else {
    rings = fast_scan::AllocatePlaneRings(*screen, taskCount, rowsCompared,
                                          planeCount, room.planeRings);
  }
  const fast_scan::ScreenPlanes* sharedPlanes =
      planes.room != nullptr ? &planes : nullptr;
  const fast_scan::ChannelWindows windows =
      fast_scan::ChannelWindowsFor(table, query.colorDeviation);
  // Kept where a search's are the last one's: every task reads them at
  // every row, and written again, each task's copy would be taken back to
  // the calling thread's cache.
  const fast_scan::StrictScan strictScan =
      strict ? fast_scan::MakeStrictScan(query, windows)
             : fast_scan::StrictScan{};
  const std::uint8_t* const patternColumns =
      variant.looksUpColumns
          ? fast_scan::PatternColumnsFor(*pattern, rowsCompared, windows,
                                         query.colorDeviation == 0, room)
          : nullptr;
  // Each task's working memory, apart from the others' (TaskParts), kept
  // from one search to the next: the 64-lane scan's counters, then the row
  // pointers.
  const std::size_t scratchBytes =
      variant.looksUpColumns ? (variant.scratchBytes(x2 - x1) + 63) / 64 * 64
                             : 0;
  const std::size_t partBytes =
      scratchBytes +
      static_cast<std::size_t>(rowsCompared) * sizeof(const std::uint8_t*);
  std::uint8_t* const parts = TaskParts(room.taskScratch, taskCount, partBytes);
  const std::size_t partStride = TaskPartStride(partBytes);
  auto* const fillPlanes = variant.fillPlanes;
  auto* const scanBand = variant.scanBand;

  BandWork work;
  work.rowsIndependent = query.maxFoundCount <= 0;
  if (sharedPlanes != nullptr) {
    work.prepareShare = [&](int share, int shareCount) {
      const int first = y1 + static_cast<int>(sharedRows * share / shareCount);
      const int end =
          y1 + static_cast<int>(sharedRows * (share + 1) / shareCount);
      fillPlanes(*screen, corner, first, end, planes);
    };
  }
  // With shared rows, a task's ring keeps the rows of its last scan, so
  // only a jump to rows taken from another task splits rows again.
  work.scanRows = [&](int task, int bandY1, int bandY2) {
    std::vector<FoundItem> found;
    std::uint8_t* const part =
        parts + partStride * static_cast<std::size_t>(task);
    fast_scan::ScreenPlanes* const ring =
        sharedPlanes != nullptr ? nullptr
                                : &rings[static_cast<std::size_t>(task)];
    const fast_scan::BandJob job{
        {x1, bandY1, x2, bandY2},
        screen,
        pattern,
        sharedPlanes,
        ring,
        &windows,
        query.accuracy,
        query.maxFoundCount,
        query.colorDeviation == 0,
        reinterpret_cast<const std::uint8_t**>(part + scratchBytes),
        patternColumns,
        scratchBytes == 0 ? nullptr : part,
        query.comparedPixels,
        strict ? &strictScan : nullptr};
    scanBand(job, found);
    return found;
  };
  if (memory != nullptr) tasks.rowCosts = &memory->rowCosts;
  return ScheduleRows(scheduling, work, y1, y2, tasks);
}

}  // namespace tarvex
#endif  // HWY_ONCE
