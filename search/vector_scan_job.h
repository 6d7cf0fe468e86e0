// One band of the vectorised scan as its instruction-set variants receive
// it: the images, the rows, the tolerance windows and the working memory.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"
#include "search/screen_planes.h"
#include "search/search_query.h"

namespace tarvex::fast_scan {

struct StrictScan;  // strict_scan.h

// The candidates [x1, x2) x [y1, y2), read from the search's planes, which
// hold every row they compare, or, when there are none, from a ring of the
// band's own.
struct BandJob {
  Zone band;
  const ImageDescriptor* screen;
  const ImageDescriptor* pattern;
  const ScreenPlanes* sharedPlanes;  // may be null
  ScreenPlanes* ring;                // the band task's, when not shared
  const ChannelWindows* windows;
  double accuracy;
  int maxFoundCount;
  bool exact;  // deviation 0: a channel passes only when equal
  // The band task's room for one candidate row's screen-row pointers
  // (min(pattern height, screen height) of them), kept across its scans so
  // that a scan of one row allocates nothing.
  const std::uint8_t** screenRows;
  // The pattern's columns as lookup tables, for the variants that look
  // pattern pixels up by column (see PatternColumnTables); else null.
  const std::uint8_t* patternColumns;
  // The band task's working memory for those variants, kept across its
  // scans so that a scan of one row allocates nothing; else null.
  std::uint8_t* scratch;
  // The query's mask (SearchQuery::comparedPixels), or null.
  const std::uint8_t* comparedPixels = nullptr;
  // Under the strict score, what its scan derived; else null.
  const StrictScan* strict = nullptr;
};

// The most failed rows a candidate of `pattern` may have and still score
// `accuracy`: its score is at most that of matching every pixel its rows
// compare (at most width - 1 a row) with those failures, worked out by the
// score's own arithmetic, which never falls as matches grow or rises as
// failures grow; so a candidate with more failures is never a hit. 255 when
// that is 254 or more, which the scans' 8-bit counters never tell apart;
// -1 when no score reaches the accuracy.
inline int MostFailuresToReach(const ImageDescriptor& pattern,
                               double accuracy) {
  if (!(accuracy > 0)) return 255;  // every score reaches it
  const double most = static_cast<double>(pattern.height) * (pattern.width - 1);
  const auto reaches = [&](int failures) {
    return most / (most + failures) * 100 >= accuracy;
  };
  // Near the exact quotient, then settled by the score's arithmetic.
  int failures = static_cast<int>(
      std::clamp(std::floor(most * (100 - accuracy) / accuracy), -1.0, 254.0));
  while (failures < 254 && reaches(failures + 1)) ++failures;
  while (failures >= 0 && !reaches(failures)) --failures;
  return failures >= 254 ? 255 : failures;
}

// The first column from `first` on of row `row` of `pattern` whose pixel
// does not accept a screen pixel of `colour` (equal channels where
// `exact`, else within its windows), or the pattern's width: the columns
// past a scan's lookup tables.
inline int FirstColumnFailing(const ImageDescriptor& pattern, int row,
                              const ChannelWindows& windows, bool exact,
                              const std::uint8_t colour[3], int first) {
  for (int column = first; column < pattern.width; ++column) {
    const std::uint8_t* const p = pattern.Pixel(column, row);
    for (int c = 0; c < 3; ++c) {
      const bool accepts =
          exact ? colour[c] == p[c]
                : static_cast<std::uint8_t>(colour[c] - windows.low[p[c]]) <=
                      windows.span[p[c]];
      if (!accepts) return column;
    }
  }
  return pattern.width;
}

// Makes `ring` hold rows [first, end), end - first <= its slots, splitting
// only those it does not hold yet with `splitRow(row, ring)`: a task whose
// scans follow one another keeps the rows they share.
template <class SplitRow>
void HoldRowsInRing(int first, int end, ScreenPlanes& ring,
                    SplitRow&& splitRow) {
  if (first < ring.heldBegin || first > ring.heldEnd) {
    ring.heldBegin = first;
    ring.heldEnd = first;
  }
  for (; ring.heldEnd < end; ++ring.heldEnd) splitRow(ring.heldEnd, ring);
  ring.heldBegin = std::max(ring.heldBegin, ring.heldEnd - ring.slots);
}

// Runs `scanRow(y, rows, planes)` for each candidate row y of the band, in
// order, `rows` being the pattern rows it compares and `planes` holding
// them: the search's shared planes, or the task's ring, which is made to
// hold them first with `splitRow(row, ring)`. Stops once `found` holds the
// band's hit limit.
template <class SplitRow, class ScanRow>
void ForEachCandidateRow(const BandJob& job,
                         const std::vector<FoundItem>& found,
                         SplitRow&& splitRow, ScanRow&& scanRow) {
  // The ring's record of the rows it holds changes at every row: the band
  // works on a copy on its own thread's stack, written back as the band
  // ends, however it ends, rather than on the page of the other tasks'
  // records, which the tasks would otherwise take from each other.
  struct RingRecord {
    ScreenPlanes* kept;
    ScreenPlanes copy;
    ~RingRecord() {
      if (kept != nullptr) *kept = copy;
    }
  } ring{job.ring, job.ring != nullptr ? *job.ring : ScreenPlanes{}};
  const ScreenPlanes& planes =
      job.sharedPlanes != nullptr ? *job.sharedPlanes : ring.copy;
  for (int y = job.band.y1; y < job.band.y2; ++y) {
    if (job.maxFoundCount > 0 &&
        found.size() >= static_cast<std::size_t>(job.maxFoundCount)) {
      return;
    }
    const int rows = std::min(job.pattern->height, job.screen->height - y);
    if (ring.kept != nullptr) {
      HoldRowsInRing(y, y + rows, ring.copy, splitRow);
    }
    scanRow(y, rows, planes);
  }
}

}  // namespace tarvex::fast_scan
