/*
 * Copies the screen, paints a magenta outline for each hit into the copy and writes the copy as an
 * image file. The overload for one pattern wraps its hits and calls the one for several.
 */
#include "driver/marked_screen.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imaging/image_writers.h"

namespace tarvex {

void WriteMarkedScreen(const std::string& path, const std::string& name,
                       const ImageDescriptor& screen, ImageSize pattern,
                       const std::vector<FoundItem>& hits) {
  WriteMarkedScreen(path, name, screen, {MarkedHits{pattern, &hits}});
}

void WriteMarkedScreen(const std::string& path, const std::string& name,
                       const ImageDescriptor& screen,
                       const std::vector<MarkedHits>& patterns) {
  ImageDescriptor marked = MakeImageDescriptor(screen.width, screen.height);
  for (int y = 0; y < screen.height; ++y) {
    // Copied row by row, three bytes a pixel, so the two images may pad their rows differently.
    std::memcpy(marked.Pixel(0, y), screen.Pixel(0, y),
                static_cast<std::size_t>(screen.width) * 3);
  }
  const auto paint = [&marked](int x, int y) {
    std::uint8_t* pixel = marked.Pixel(x, y);
    pixel[0] = 255;  // blue
    pixel[1] = 0;    // green
    pixel[2] = 255;  // red
  };
  // Hits must begin inside the screen: only the far sides are clipped, and paint checks no bounds.
  for (const auto& [pattern, hits] : patterns) {
    for (const FoundItem& hit : *hits) {
      // The rectangle's last column and row, clipped to the screen; the
      // clipped sides are not drawn.
      const std::int64_t farColumn = std::int64_t{hit.x} + pattern.width - 1;
      const std::int64_t farRow = std::int64_t{hit.y} + pattern.height - 1;
      // On a screen 100 wide, a hit at 95 with a pattern 10 wide has farColumn 104 and right 99:
      // the top runs from 95 to 99 and the right side is left out. The 64-bit sums keep a far edge
      // from overflowing.
      const int right =
          static_cast<int>(std::min<std::int64_t>(farColumn, screen.width - 1));
      const int bottom =
          static_cast<int>(std::min<std::int64_t>(farRow, screen.height - 1));
      for (int x = hit.x; x <= right; ++x) {
        paint(x, hit.y);
        if (farRow == bottom) paint(x, bottom);
      }
      for (int y = hit.y; y <= bottom; ++y) {
        paint(hit.x, y);
        if (farColumn == right) paint(right, y);
      }
    }
  }
  // The settings refused any other extension before the first run.
  WriteImageFile(path, marked,
                 ImageFileTypeOf(name).value_or(ImageFileType::kPng));
}

}  // namespace tarvex
