/*
 * Prepares the two inputs of the vectorised scan: a byte interval for each pattern pixel and
 * channel, and the screen rows as planes with skip distances. The intervals are stored only after
 * the tolerance table has confirmed their ends. Rows are built on demand by Ensure and share a
 * ring, so a pointer from Row holds its row only until a row a multiple of the capacity later
 * takes the same slot.
 */
#include "fast_scan_rows.h"

#include <algorithm>

#include "tolerance_table.h"

namespace tarvex::fast_scan {

bool ReadPatternRanges(const ImageDescriptor& pattern, int deviation,
                       std::vector<PixelRange>& ranges) {
  // Pattern value p accepts screen values s in [p - high, p + low]; check
  // that the table agrees at both ends and just beyond them.
  const ToleranceBounds bounds = ToleranceBoundsFor(deviation);
  std::uint8_t low[256];
  std::uint8_t span[256];
  const auto accepted = [deviation](int s, int p) {
    return ToleranceTable[ToleranceIndex(s, p, deviation)] != 0;
  };
  for (int p = 0; p < 256; ++p) {
    const int first = std::max(0, p - bounds.high);
    const int last = std::min(255, p + bounds.low);
    if (!accepted(first, p) || !accepted(last, p) ||
        (first > 0 && accepted(first - 1, p)) ||
        (last < 255 && accepted(last + 1, p))) {
      return false;
    }
    // Storing a span lets one wrapping subtraction test both ends: with low 10 and span 20, s = 5
    // gives 251 and fails, s = 30 gives 20 and passes.
    low[p] = static_cast<std::uint8_t>(first);
    span[p] = static_cast<std::uint8_t>(last - first);
  }
  ranges.resize(static_cast<std::size_t>(pattern.width) *
                static_cast<std::size_t>(pattern.height));
  for (int j = 0; j < pattern.height; ++j) {
    for (int i = 0; i < pattern.width; ++i) {
      const std::uint8_t* pixel = pattern.Pixel(i, j);
      PixelRange& range = ranges[static_cast<std::size_t>(j) * pattern.width + i];
      for (int c = 0; c < 3; ++c) {
        range.low[c] = low[pixel[c]];
        range.span[c] = span[pixel[c]];
      }
    }
  }
  return true;
}

PlanarRows::PlanarRows(const ImageDescriptor& screen, const std::uint8_t corner[3],
                       int capacity, int padding, SplitRow split)
    : screen_(screen),
      corner_{corner[0], corner[1], corner[2]},
      split_(split),
      capacity_(std::max(capacity, 1)),
      rowLength_(static_cast<std::size_t>(screen.width) +
                 static_cast<std::size_t>(padding)),
      data_(new std::uint8_t[static_cast<std::size_t>(capacity_) * 4 * rowLength_]) {
  // The padding never changes: write it once for every slot of the ring.
  const std::size_t width = static_cast<std::size_t>(screen.width);
  for (int slot = 0; slot < capacity_; ++slot) {
    std::uint8_t* base = data_.get() + static_cast<std::size_t>(slot) * 4 * rowLength_;
    for (int plane = 0; plane < 3; ++plane) {
      std::fill(base + plane * rowLength_ + width, base + (plane + 1) * rowLength_,
                corner_[plane]);
    }
    std::fill(base + 3 * rowLength_ + width, base + 4 * rowLength_, 255);
  }
}

// Rows below builtEnd_ are not built again. With capacity 4, Ensure(0, 4) and then Ensure(1, 5)
// fills only row 4, in the slot of row 0, which the caller has given up by moving `first`.
void PlanarRows::Ensure(int first, int end) {
  for (int row = std::max(builtEnd_, first); row < end; ++row) Fill(row);
  builtEnd_ = std::max(builtEnd_, end);
}

void PlanarRows::Fill(int row) {
  std::uint8_t* base = data_.get() +
                       static_cast<std::size_t>(row % capacity_) * 4 * rowLength_;
  std::uint8_t* blue = base;
  std::uint8_t* distance = base + 3 * rowLength_;
  split_(screen_, row, corner_, blue, rowLength_);
  const std::size_t width = static_cast<std::size_t>(screen_.width);
  // The padding after the row is corner coloured at distance 255.
  unsigned next = 255;
  // Turns the flags left by the split into distances in place, from right to left because each
  // depends on its right neighbour. A row ending in flags 1 1 0 1 becomes 2 1 0 255.
  for (std::size_t x = width; x-- > 0;) {
    next = distance[x] != 0 ? std::min(next + 1, 255u) : 0;
    distance[x] = static_cast<std::uint8_t>(next);
  }
}

}  // namespace tarvex::fast_scan
