// Small in-memory images for the search and loader tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include "imaging/image_descriptor.h"

namespace tarvex::testing {

struct Bgr {
  std::uint8_t b, g, r;
};

inline void SetPixel(ImageDescriptor& image, int x, int y, Bgr color) {
  std::uint8_t* pixel = image.Pixel(x, y);
  pixel[0] = color.b;
  pixel[1] = color.g;
  pixel[2] = color.r;
}

// Returns a width x height image of one colour; a stride above the packed one
// fills the padding with 0xEE, which no scan may read.
inline ImageDescriptor SolidImage(int width, int height, Bgr color,
                                  int stride = 0) {
  ImageDescriptor image = MakeImageDescriptor(width, height, stride);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) SetPixel(image, x, y, color);
    for (int byte = 3 * width; byte < image.stride; ++byte) {
      image.Pixel(0, y)[byte] = 0xEE;
    }
  }
  return image;
}

// Returns an image whose channels take `levels` distinct values, so that
// random candidates match partly and rows end at different places.
inline ImageDescriptor RandomImage(int width, int height, std::uint32_t seed,
                                   int levels = 3, int stride = 0) {
  ImageDescriptor image = SolidImage(width, height, {0, 0, 0}, stride);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> level(0, levels - 1);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) {
        image.Pixel(x, y)[c] = static_cast<std::uint8_t>(
            level(random) * 255 / (levels > 1 ? levels - 1 : 1));
      }
    }
  }
  return image;
}

// Returns the width x height part of `image` at (x, y).
inline ImageDescriptor Crop(const ImageDescriptor& image, int x, int y,
                            int width, int height) {
  ImageDescriptor part = SolidImage(width, height, {0, 0, 0});
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const std::uint8_t* from = image.Pixel(x + i, y + j);
      SetPixel(part, i, j, {from[0], from[1], from[2]});
    }
  }
  return part;
}

// Copies `part` onto `image` at (x, y), clipped to the image.
inline void Paste(ImageDescriptor& image, const ImageDescriptor& part, int x,
                  int y) {
  for (int j = 0; j < part.height && y + j < image.height; ++j) {
    for (int i = 0; i < part.width && x + i < image.width; ++i) {
      const std::uint8_t* from = part.Pixel(i, j);
      SetPixel(image, x + i, y + j, {from[0], from[1], from[2]});
    }
  }
}

// A random screen of up to 150 x 24 pixels and a pattern of up to
// maxWidth x maxHeight cut from it, pasted at three more random places:
// candidates that match wholly, partly and not at all.
struct ScreenWithCopies {
  ImageDescriptor screen;
  ImageDescriptor pattern;
};
inline ScreenWithCopies RandomScreenWithCopies(std::mt19937& random,
                                               int maxWidth, int maxHeight) {
  const int width = 1 + static_cast<int>(random() % 150);
  const int height = 1 + static_cast<int>(random() % 24);
  const int levels = 2 + static_cast<int>(random() % 3);
  ImageDescriptor screen =
      RandomImage(width, height, static_cast<std::uint32_t>(random()), levels);
  const int patternWidth =
      1 + static_cast<int>(random() % std::min(width, maxWidth));
  const int patternHeight =
      1 + static_cast<int>(random() % std::min(height, maxHeight));
  ImageDescriptor pattern =
      Crop(screen, static_cast<int>(random() % (width - patternWidth + 1)),
           static_cast<int>(random() % (height - patternHeight + 1)),
           patternWidth, patternHeight);
  for (int copy = 0; copy < 3; ++copy) {
    Paste(screen, pattern, static_cast<int>(random() % width),
          static_cast<int>(random() % height));
  }
  return {std::move(screen), std::move(pattern)};
}

}  // namespace tarvex::testing
