// Blocks of memory for pixels and working data: from the heap when small,
// on transparent huge pages when large.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarvex {

// The size of a transparent huge page on the machines this is built for.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

// Releases a pixel block made by AllocatePixelBlock.
struct PixelBlockDeleter {
  std::size_t mappedBytes = 0;  // 0: from the heap; otherwise a mapping
  void operator()(std::uint8_t* block) const noexcept;
};
using PixelBlock = std::unique_ptr<std::uint8_t[], PixelBlockDeleter>;

// Returns a zero-filled block of `bytes` bytes. Large blocks are fresh
// mappings aligned for transparent huge pages, which makes their first touch
// much cheaper, and cost no memory until they are written. Throws
// std::bad_alloc.
PixelBlock AllocatePixelBlock(std::size_t bytes);

}  // namespace tarvex
