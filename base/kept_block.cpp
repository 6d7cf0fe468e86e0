/*
 * Grows a block on demand and hands the same one back while it suffices, leaving its old contents
 * in place.
 */
#include "base/kept_block.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace tarvex {

std::uint8_t* KeptBlock::Room(std::size_t bytes, bool* fresh) {
  // Rounds up to whole 64-byte lines, as aligned_alloc wants: 0 becomes 64, 65 becomes 128.
  bytes = (std::max(bytes, std::size_t{1}) + 63) / 64 * 64;
  const bool kept = bytes <= bytes_;
  if (fresh != nullptr) *fresh = !kept;
  if (kept) return block_.get();
  block_.reset();
  // If the allocation below throws, the object is left empty and a later call starts afresh.
  bytes_ = 0;
  if (pages_ == Pages::kHugeWhereLarge && bytes >= kHugePageSize) {
    block_ = AllocatePixelBlock(bytes);  // aligned to its huge pages
  } else {
    void* block = std::aligned_alloc(64, bytes);
    if (block == nullptr) throw std::bad_alloc();
    block_ = PixelBlock(static_cast<std::uint8_t*>(block));
  }
  bytes_ = bytes;
  return block_.get();
}

void SwapBlocks(KeptBlock& a, KeptBlock& b) {
  std::swap(a.block_, b.block_);
  std::swap(a.bytes_, b.bytes_);
}

}  // namespace tarvex
