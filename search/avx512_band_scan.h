// The 64-lane scan for processors with AVX-512 byte permutes (VBMI).
//
// On real screens nearly every candidate's pattern row ends at its first
// compared pixel: the first screen pixel right of the candidate that is not
// of the corner colour, which lies at another column for each candidate. So
// instead of walking the 32 candidates of a lane group column by column
// until all have compared, this scan looks each candidate's first compared
// pixel up directly: the screen planes carry, for every pixel, the distance
// to the next pixel not of the corner colour (as the other variants' do) and
// that pixel's colour, and the pattern row's pixels are looked up by column
// in registers (VPERMI2B). One step settles a pattern row for 64 candidates;
// the few whose first pixel passes go on one by one. Counts are exact, so
// the scores are the reference scan's to the bit.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"
#include "search/screen_planes.h"
#include "search/vector_scan_job.h"

namespace tarvex::fast_scan {

// Planes a row: blue, green, red, distance, and the next blue, green and red
// (the colour of the pixel `distance` columns on). The last four are stored
// a column to the left (entry c holds column c + 1's), so that a lane
// group's first compared pixels, which start at its column 1, are read from
// whole cache lines.
inline constexpr int kAvx512PlaneCount = 7;

// Where the deviation is not 0, an eighth, shifted as well: each pixel's
// run, the pixels right of it of its own colour (at most 255; see
// kAvx2TolerantPlaneCount).
inline constexpr int kAvx512TolerantPlaneCount = 8;

// The widest pattern this scan takes: every width. Its lookup tables hold
// 256 columns, which a distance of at most 255 reaches; in rows wider than
// 256 pixels a lane whose next pixel not of the corner colour lies further
// on is walked.
inline constexpr int kAvx512MaxPatternWidth = std::numeric_limits<int>::max();

// Where the deviation is not 0, the widest pattern it takes: with rows
// wider, runs of one colour are settled a run of 255 pixels at a time and
// many more rows pass their first pixel and are walked, where 64 lanes walk
// longer than two groups of 32 do (measured: the 32-lane AVX2 scan 0.71-0.73x
// its time on 3840 x 2160 screens with a 288-pixel button). Wider patterns
// go to the AVX2 scan.
inline constexpr int kAvx512MaxTolerantPatternWidth = 256;

// Whether this processor (and its operating system) runs the scan.
bool ProcessorRunsAvx512Scan();

// Returns pattern rows [0, rows) as lookup tables by column: per row, for a
// deviation of 0 (`exact`), the blue, green and red of each column, 256
// bytes each; otherwise each channel's window low and span (see
// ChannelWindows), six tables of 256 bytes; columns past 255 are left
// out.
std::vector<std::uint8_t> PatternColumnTables(const ImageDescriptor& pattern,
                                              int rows,
                                              const ChannelWindows& windows,
                                              bool exact);

// Bytes of a band task's scratch for bands `bandWidth` candidates wide.
std::size_t Avx512ScratchBytes(int bandWidth);

// Appends the hits of the band `job` to `found`, as the other variants'
// ScanBand. Requires job.patternColumns from PatternColumnTables,
// job.scratch of Avx512ScratchBytes(band width) bytes on a 64-byte
// boundary, the task's own, planes of kAvx512PlaneCount and a pattern at
// least 2 pixels wide.
void Avx512ScanBand(const BandJob& job, std::vector<FoundItem>& found);

// Splits screen rows [firstRow, endRow) into `planes` (kAvx512PlaneCount of
// them a row), padding included.
void Avx512FillScreenPlanes(const ImageDescriptor& screen,
                            const std::uint8_t corner[3], int firstRow,
                            int endRow, ScreenPlanes& planes);

}  // namespace tarvex::fast_scan
