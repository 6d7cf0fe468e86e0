// A decoded image in memory: rows from the top down, 3 bytes a pixel in the
// order blue, green, red. Pixel (x, y) is at data[y * stride + 3 * x].
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/page_block.h"

namespace tarvex {

// Move-only: copying an image is expensive, so it is never done by accident.
struct ImageDescriptor {
  PixelBlock data;          // height * stride bytes, owned
  std::int32_t width = 0;   // pixels per row
  std::int32_t height = 0;  // rows
  std::int32_t stride = 0;  // bytes from one row to the next, >= 3 * width

  ImageDescriptor() = default;
  ImageDescriptor(ImageDescriptor&&) noexcept = default;
  ImageDescriptor& operator=(ImageDescriptor&&) noexcept = default;
  ImageDescriptor(const ImageDescriptor&) = delete;
  ImageDescriptor& operator=(const ImageDescriptor&) = delete;

  const std::uint8_t* Pixel(std::int32_t x, std::int32_t y) const {
    return data.get() + static_cast<std::ptrdiff_t>(y) * stride +
           static_cast<std::ptrdiff_t>(3) * x;
  }
  std::uint8_t* Pixel(std::int32_t x, std::int32_t y) {
    return data.get() + static_cast<std::ptrdiff_t>(y) * stride +
           static_cast<std::ptrdiff_t>(3) * x;
  }
};

// The largest pixel block a record may have: height * stride fits a signed
// 32-bit count.
inline constexpr std::int64_t kMaxPixelBlockBytes = 0x7FFFFFFF;

// Returns the stride of 24-bit rows: 3 * width rounded up to a multiple of 4.
std::int64_t PaddedStride(std::int64_t width);

// Returns a width x height image with the given stride (PaddedStride(width)
// when 0), every byte zero. The caller has checked that height * stride fits
// the record. Throws std::bad_alloc.
ImageDescriptor MakeImageDescriptor(std::int32_t width, std::int32_t height,
                                    std::int32_t stride = 0);

}  // namespace tarvex
