// The vectorised scan of the strict score, per instruction set: lane l of a
// lane group is candidate x0 + l, and every pattern pixel of the
// StrictScan's list is compared for all lanes at once. A lane keeps a budget
// of the failing pixels its score can bear; a lane past it is out, and the
// group ends once every lane is. Counts are exact, so the scores are the
// plain scan's to the bit. Included by vector_band_scan.cpp once for every
// target it is compiled for.
#if defined(TARVEX_SEARCH_STRICT_SCAN_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef TARVEX_SEARCH_STRICT_SCAN_INL_H_
#undef TARVEX_SEARCH_STRICT_SCAN_INL_H_
#else
#define TARVEX_SEARCH_STRICT_SCAN_INL_H_
#endif

#include <hwy/highway.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "search/screen_planes-inl.h"
#include "search/strict_scan.h"
#include "search/vector_scan_job.h"

HWY_BEFORE_NAMESPACE();
namespace tarvex::fast_scan {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using StrictTag = hn::CappedTag<std::uint8_t, 32>;

// Evaluates the candidates (x0 .. x0 + lanes - 1, y) inside the band's
// columns; `screenRows[j]` is the blue plane of screen row y + j, for the
// `rows` pattern rows on the screen. A pattern pixel past the screen's
// right or bottom edge fails: there is nothing there for it to match.
HWY_INLINE void ScanStrictLaneGroup(StrictTag d, const BandJob& job,
                                    const std::uint8_t* const* screenRows,
                                    std::size_t planeLength, int y, int rows,
                                    int x0, std::vector<FoundItem>& found) {
  const StrictScan& strict = *job.strict;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const int active = std::min(lanes, job.band.x2 - x0);
  const int screenWidth = job.screen->width;
  // Whether any lane's pattern reaches past the screen's right edge.
  const bool clipped = x0 + lanes - 1 + job.pattern->width > screenWidth;
  constexpr std::size_t kMaxLanes = hn::MaxLanes(StrictTag());
  // Each lane's unspent failures, of strict.allowedFailures.
  std::uint64_t remaining[kMaxLanes];
  for (int l = 0; l < lanes; ++l) {
    remaining[l] = static_cast<std::uint64_t>(strict.allowedFailures);
  }
  // Lanes out: past the band's columns, or past their budget.
  auto out = hn::Not(hn::FirstN(d, static_cast<std::size_t>(active)));
  const auto one = hn::Set(d, 1);
  const auto zero = hn::Zero(d);
  const StrictPixel* const pixels = strict.pixels.data();
  const std::size_t pixelCount = strict.pixels.size();
  HWY_ALIGN std::uint8_t bytes[kMaxLanes];
  // In chunks of 255 pixels, the 8-bit budget of a lane, its unspent
  // failures up to 255, cannot run out unnoticed: only a failure with no
  // budget left puts a lane out.
  for (std::size_t first = 0; first < pixelCount; first += 255) {
    HWY_ALIGN std::uint8_t startBudget[kMaxLanes];
    for (int l = 0; l < lanes; ++l) {
      startBudget[l] =
          static_cast<std::uint8_t>(std::min<std::uint64_t>(remaining[l], 255));
    }
    auto budget = hn::Load(d, startBudget);
    const std::size_t end = std::min(pixelCount, first + 255);
    for (std::size_t k = first; k < end; ++k) {
      const StrictPixel& pixel = pixels[k];
      const int inScreen = screenWidth - x0 - pixel.column;
      auto failed = hn::Not(out);
      if (pixel.row < rows && inScreen > 0) {
        const std::uint8_t* blue = screenRows[pixel.row] + x0 + pixel.column;
        const auto passed = hn::And(
            InWindow(d, hn::LoadU(d, blue), pixel.low[0], pixel.span[0]),
            hn::And(InWindow(d, hn::LoadU(d, blue + planeLength), pixel.low[1],
                             pixel.span[1]),
                    InWindow(d, hn::LoadU(d, blue + 2 * planeLength),
                             pixel.low[2], pixel.span[2])));
        if (clipped && inScreen < lanes) {
          // Lanes from inScreen on have the pixel past the edge.
          failed = hn::AndNot(
              hn::And(passed,
                      hn::FirstN(d, static_cast<std::size_t>(inScreen))),
              failed);
        } else {
          failed = hn::AndNot(passed, failed);
        }
      }
      out = hn::Or(out, hn::And(failed, hn::Eq(budget, zero)));
      budget = hn::SaturatedSub(budget, hn::IfThenElseZero(failed, one));
      if (hn::AllTrue(d, out)) return;
    }
    hn::Store(budget, d, bytes);
    for (int l = 0; l < lanes; ++l) {
      remaining[l] -= static_cast<std::uint64_t>(startBudget[l] - bytes[l]);
    }
  }
  hn::Store(hn::VecFromMask(d, out), d, bytes);
  const std::int64_t all = static_cast<std::int64_t>(pixelCount);
  for (int l = 0; l < active; ++l) {
    if (bytes[l] != 0) continue;
    const std::int64_t failedPixels =
        strict.allowedFailures - static_cast<std::int64_t>(remaining[l]);
    const double score = static_cast<double>(all - failedPixels) /
                         static_cast<double>(all) * 100;
    found.push_back(FoundItem{x0 + l, y, score});
  }
}

// The strict score's scan of one band.
inline void ScanStrictBand(const BandJob& job, std::vector<FoundItem>& found) {
  // No candidate's score can reach the accuracy.
  if (job.strict->allowedFailures < 0) return;
  const StrictTag d;
  const int lanes = static_cast<int>(hn::Lanes(d));
  const std::uint8_t** const screenRows = job.screenRows;
  ForEachCandidateRow(
      job, found,
      [&](int row, ScreenPlanes& ring) {
        SplitRowIntoPlanes(*job.screen, row, job.pattern->Pixel(0, 0), ring);
      },
      [&](int y, int rows, const ScreenPlanes& planes) {
        for (int j = 0; j < rows; ++j) screenRows[j] = planes.Blue(y + j);
        for (int x0 = job.band.x1; x0 < job.band.x2; x0 += lanes) {
          ScanStrictLaneGroup(d, job, screenRows, planes.planeLength, y, rows,
                              x0, found);
        }
      });
}

}  // namespace HWY_NAMESPACE
}  // namespace tarvex::fast_scan
HWY_AFTER_NAMESPACE();

#endif  // include guard per target
