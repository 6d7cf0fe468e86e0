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
                       int capacity, int padding)
    : screen_(screen),
      corner_{corner[0], corner[1], corner[2]},
      capacity_(std::max(capacity, 1)),
      rowLength_(static_cast<std::size_t>(screen.width) +
                 static_cast<std::size_t>(padding)),
      data_(static_cast<std::size_t>(capacity_) * 4 * rowLength_) {}

void PlanarRows::Ensure(int first, int end) {
  for (int row = std::max(builtEnd_, first); row < end; ++row) Fill(row);
  builtEnd_ = std::max(builtEnd_, end);
}

void PlanarRows::Fill(int row) {
  std::uint8_t* base = data_.data() +
                       static_cast<std::size_t>(row % capacity_) * 4 * rowLength_;
  std::uint8_t* blue = base;
  std::uint8_t* green = base + rowLength_;
  std::uint8_t* red = base + 2 * rowLength_;
  std::uint8_t* distance = base + 3 * rowLength_;
  const std::uint8_t* pixel = screen_.Pixel(0, row);
  const std::size_t width = static_cast<std::size_t>(screen_.width);
  for (std::size_t x = 0; x < width; ++x, pixel += 3) {
    blue[x] = pixel[0];
    green[x] = pixel[1];
    red[x] = pixel[2];
  }
  std::fill(blue + width, blue + rowLength_, corner_[0]);
  std::fill(green + width, green + rowLength_, corner_[1]);
  std::fill(red + width, red + rowLength_, corner_[2]);
  unsigned next = 255;  // the padding holds no pixel to compare
  for (std::size_t x = rowLength_; x-- > 0;) {
    const bool isCorner = blue[x] == corner_[0] && green[x] == corner_[1] &&
                          red[x] == corner_[2];
    next = isCorner ? std::min(next + 1, 255u) : 0;
    distance[x] = static_cast<std::uint8_t>(next);
  }
}

}  // namespace tarvex::fast_scan
