/*
 * Computes padded row strides and allocates pixel blocks sized by them.
 */
#include "imaging/image_descriptor.h"

#include <cstdint>

namespace tarvex {
std::int64_t PaddedStride(std::int64_t width) {
  // Width 5 needs 15 bytes: 18 / 4 * 4 gives 16.
  return (width * 3 + 3) / 4 * 4;
}

ImageDescriptor MakeImageDescriptor(std::int32_t width, std::int32_t height,
                                    std::int32_t stride) {
  ImageDescriptor image;
  if (stride == 0) stride = static_cast<std::int32_t>(PaddedStride(width));
  // Converted before multiplying, so the product is not computed in signed 32-bit arithmetic.
  image.data = AllocatePixelBlock(static_cast<std::size_t>(height) *
                                  static_cast<std::size_t>(stride));
  image.width = width;
  image.height = height;
  image.stride = stride;
  return image;
}

}  // namespace tarvex
