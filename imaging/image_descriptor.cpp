#include "image_descriptor.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace tarvex {
namespace {

constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

}  // namespace

void PixelBlockDeleter::operator()(std::uint8_t* block) const noexcept {
  std::free(block);
}

PixelBlock AllocatePixelBlock(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* block = nullptr;
  if (bytes >= kHugePageSize) {
    const std::size_t rounded =
        (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    block = std::aligned_alloc(kHugePageSize, rounded);
    // Advice only: without transparent huge pages the block still works.
    if (block != nullptr) madvise(block, rounded, MADV_HUGEPAGE);
  } else {
    block = std::malloc(bytes);
  }
  if (block == nullptr) throw std::bad_alloc();
  return PixelBlock(static_cast<std::uint8_t*>(block));
}

std::int64_t PaddedStride(std::int64_t width) { return (width * 3 + 3) / 4 * 4; }

ImageDescriptor MakeImageDescriptor(std::int32_t width, std::int32_t height,
                                    std::int32_t stride) {
  ImageDescriptor image;
  if (stride == 0) stride = static_cast<std::int32_t>(PaddedStride(width));
  image.data = AllocatePixelBlock(static_cast<std::size_t>(height) *
                                  static_cast<std::size_t>(stride));
  image.width = width;
  image.height = height;
  image.stride = stride;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  const std::size_t padding = static_cast<std::size_t>(stride) - rowBytes;
  if (padding > 0) {
    for (std::int32_t y = 0; y < height; ++y) {
      std::memset(image.Pixel(width, y), 0, padding);
    }
  }
  return image;
}

}  // namespace tarvex
