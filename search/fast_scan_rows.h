// Working data of the vectorised band scan, shared by all its instruction-set
// variants: the per-byte tolerance ranges of the pattern and the screen rows
// in planar form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "image_descriptor.h"

namespace tarvex::fast_scan {

// For one pattern pixel: a screen byte s passes channel c when
// (s - low[c]) mod 256 <= span[c], i.e. s lies in [low, low + span].
struct PixelRange {
  std::uint8_t low[3];
  std::uint8_t span[3];
};

// Returns, for pattern pixels (i, j) at index j * width + i, the screen bytes
// that ToleranceTable accepts at `deviation`. Returns false when the table is
// not filled consistently for that deviation (each accepted set must be the
// interval its bounds say); the caller then uses the reference scan.
bool ReadPatternRanges(const ImageDescriptor& pattern, int deviation,
                       std::vector<PixelRange>& ranges);

// Screen rows as separate blue, green and red planes, with the distance from
// each pixel to the next one that is not of the corner colour (0 for such a
// pixel itself, at most 255). Rows are padded on the right with corner-coloured
// pixels, which are skipped exactly as pixels beyond the screen are never
// visited. Holds the last `capacity` rows asked for, in a ring.
class PlanarRows {
 public:
  // Writes screen row `row` into the planes at `blue`, each `planeLength`
  // bytes after the previous: the three colours, then 1 for every
  // corner-coloured pixel and 0 for the others. Vectorised per target.
  using SplitRow = void (*)(const ImageDescriptor& screen, int row,
                            const std::uint8_t corner[3], std::uint8_t* blue,
                            std::size_t planeLength);

  // `padding` pixels follow each row: at least the pattern width plus the
  // vector length.
  PlanarRows(const ImageDescriptor& screen, const std::uint8_t corner[3],
             int capacity, int padding, SplitRow split);

  // Makes rows [first, end) available; `end` never moves back and
  // end - first <= capacity.
  void Ensure(int first, int end);

  // Returns the blue plane of `row`; green, red and the distances follow at
  // PlaneLength() bytes from each other.
  const std::uint8_t* Row(int row) const {
    return data_.get() +
           static_cast<std::size_t>(row % capacity_) * 4 * rowLength_;
  }
  std::size_t PlaneLength() const { return rowLength_; }

 private:
  void Fill(int row);

  const ImageDescriptor& screen_;
  std::uint8_t corner_[3];
  SplitRow split_;
  int capacity_;
  std::size_t rowLength_;
  int builtEnd_ = -1;
  std::unique_ptr<std::uint8_t[]> data_;
};

// One call of the scan, as the instruction-set variants receive it.
struct BandJob {
  int x1, y1, x2, y2;
  const ImageDescriptor* screen;
  const ImageDescriptor* pattern;
  double accuracy;
  int maxFoundCount;
  const PixelRange* ranges;  // per pattern pixel, row-major
  int deviation;
};

// A lane group's loads reach up to its lane count past the pattern's last
// column; 256 bytes covers any vector length.
inline constexpr int kLoadReach = 256;

// Rows the ring holds: a candidate row compares at most this many.
inline int RingRows(const ImageDescriptor& screen, const ImageDescriptor& pattern) {
  return pattern.height < screen.height ? pattern.height : screen.height;
}
inline int RowPadding(const ImageDescriptor& pattern) { return pattern.width + kLoadReach; }

// Bytes of the planar rows of one band scan, and the most it may use.
inline std::size_t PlanarBytes(const ImageDescriptor& screen, const ImageDescriptor& pattern) {
  return static_cast<std::size_t>(RingRows(screen, pattern)) * 4 *
         (static_cast<std::size_t>(screen.width) +
          static_cast<std::size_t>(RowPadding(pattern)));
}
inline constexpr std::size_t kMaxPlanarBytes = std::size_t{32} << 20;

}  // namespace tarvex::fast_scan
