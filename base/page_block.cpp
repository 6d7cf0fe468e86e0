/*
 * Chooses between heap and mapping by size and records the choice in the deleter, whose mapped
 * length (0 for the heap) later picks free or munmap.
 */
#include "base/page_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace tarvex {

void PixelBlockDeleter::operator()(std::uint8_t* block) const noexcept {
  if (mappedBytes > 0) {
    munmap(block, mappedBytes);
  } else {
    std::free(block);
  }
}

PixelBlock AllocatePixelBlock(std::size_t bytes) {
  if (bytes < kHugePageSize) {
    // One byte stands in for zero, since calloc(0) may return null and would be taken for a
    // failure.
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr) throw std::bad_alloc();
    return PixelBlock(static_cast<std::uint8_t*>(block));
  }
  // Map one huge page more than needed and trim it to an aligned block.
  const std::size_t rounded =
      (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  // With 2 MiB pages, 3 MiB is rounded to 4 and mapped as 6. If the area starts at 5 MiB, the
  // block starts at 6, and 1 MiB is cut from either end.
  const std::size_t mapped = rounded + kHugePageSize;
  void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(area);
  const std::uintptr_t aligned =
      (start + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
  if (aligned > start) munmap(area, aligned - start);
  const std::size_t tail = (start + mapped) - (aligned + rounded);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + rounded), tail);
  // Advice only: without transparent huge pages the block still works.
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  return PixelBlock(reinterpret_cast<std::uint8_t*>(aligned),
                    PixelBlockDeleter{rounded});
}

}  // namespace tarvex
