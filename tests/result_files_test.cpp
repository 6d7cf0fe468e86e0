// The picture of the hits: rectangles clipped where they leave the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/csv_samples.h"
#include "driver/json_results.h"
#include "driver/markdown_report.h"
#include "driver/marked_screen.h"
#include "imaging/image_loader.h"
#include "support/image_fixtures.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::SolidImage;
using ::tarvex::testing::TempDir;

// The marked screen as text: '#' for a magenta pixel, '.' for an untouched
// one, '?' for anything else.
std::vector<std::string> Picture(const ImageDescriptor& marked) {
  std::vector<std::string> rows;
  for (int y = 0; y < marked.height; ++y) {
    std::string row;
    for (int x = 0; x < marked.width; ++x) {
      const std::uint8_t* pixel = marked.Pixel(x, y);
      const bool magenta = pixel[0] == 255 && pixel[1] == 0 && pixel[2] == 255;
      const bool screen = pixel[0] == 10 && pixel[1] == 20 && pixel[2] == 30;
      row += magenta ? '#' : screen ? '.' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(MarkedScreenTest, RectanglesAreClippedAtTheRightAndBottomEdges) {
  TempDir dir;
  const std::string path = dir.Path("marked.png");
  const ImageDescriptor screen = SolidImage(10, 8, {10, 20, 30});
  // A 4 x 3 pattern: one whole rectangle, one cut by the right edge, one by
  // the bottom edge. A cut side is not drawn; the others are.
  WriteMarkedScreen(path, path, screen, {4, 3},
                    {{1, 1, 100}, {8, 2, 90}, {3, 6, 80}});
  EXPECT_EQ(Picture(LoadImageDescriptor(path)), (std::vector<std::string>{
                                                    "..........",
                                                    ".####.....",
                                                    ".#..#...##",
                                                    ".####...#.",
                                                    "........##",
                                                    "..........",
                                                    "...####...",
                                                    "...#..#...",
                                                }));
}

TEST(MarkedScreenTest, HitInTheLastPixelMarksOnlyThatPixel) {
  TempDir dir;
  const std::string path = dir.Path("corner.png");
  const ImageDescriptor screen = SolidImage(3, 2, {10, 20, 30});
  WriteMarkedScreen(path, path, screen, {5, 5}, {{2, 1, 100}});
  EXPECT_EQ(Picture(LoadImageDescriptor(path)),
            (std::vector<std::string>{"...", "..#"}));
}

TEST(MarkedScreenTest, UnwritablePathThrowsWithTheReason) {
  const ImageDescriptor screen = SolidImage(3, 2, {10, 20, 30});
  try {
    WriteMarkedScreen("/nonexistent/folder/x.png", "x.png", screen, {1, 1}, {});
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

}  // namespace
}  // namespace tarvex
