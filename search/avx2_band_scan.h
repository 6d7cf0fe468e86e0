// The 32-lane scan for processors with AVX2 but without AVX-512 byte
// permutes.
//
// It settles each candidate's pattern row by its first compared pixel in one
// step, as the 64-lane scan does (avx512_band_scan.h): the screen planes
// carry, for every pixel, the distance to the next pixel not of the corner
// colour and that pixel's colour, and the pattern row's pixels are looked up
// by column. AVX2 has no byte permute across more than 16 entries, so the
// lookup goes through the pattern row's columns 16 at a time (PSHUFB), and
// only through the blocks of 16 columns that the lane group's compared
// columns fall in: on real screens mostly one. The rows whose first pixel
// passes are walked column by column for all their lanes at once. The row
// split works on 16 pixels at a time in 128-bit registers, without PEXT or
// PDEP, which some processors with AVX2 run in microcode. Counts are exact,
// so the scores are the reference scan's to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"
#include "search/screen_planes.h"
#include "search/vector_scan_job.h"

namespace tarvex::fast_scan {

// Planes a row: blue, green, red, distance, and the next blue, green and red
// (the colour of the pixel `distance` columns on), each entry for its own
// column.
inline constexpr int kAvx2PlaneCount = 7;

// Where the deviation is not 0, an eighth: each pixel's run, the pixels
// right of it of its own colour (at most 255). A candidate whose compared
// pixels all lie in one run of one colour scores a pattern row by that
// colour alone, which the scan works out once for all such lanes rather
// than walking each along the row.
inline constexpr int kAvx2TolerantPlaneCount = 8;

// The widest pattern this scan takes: every width. Its lookup tables hold
// 256 columns, which a distance of at most 255 reaches; in rows wider than
// 256 pixels a lane whose next pixel not of the corner colour lies further
// on is walked.
inline constexpr int kAvx2MaxPatternWidth = std::numeric_limits<int>::max();

// Bytes of a band task's working memory for a band `bandWidth` candidates
// wide.
std::size_t Avx2ScratchBytes(int bandWidth);

// Scans `job` (its patternColumns from PatternColumnTables, its scratch
// Avx2ScratchBytes large), appending the hits in row order. Only for a
// processor with AVX2 and BMI.
void Avx2ScanBand(const BandJob& job, std::vector<FoundItem>& found);

// Splits screen rows [firstRow, endRow) into the scan's seven planes.
void Avx2FillScreenPlanes(const ImageDescriptor& screen,
                          const std::uint8_t corner[3], int firstRow,
                          int endRow, ScreenPlanes& planes);

}  // namespace tarvex::fast_scan
