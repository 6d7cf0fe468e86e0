/*
 * Passes one spare pixel block from a finished image to a later load.
 */
#include "imaging/load_memory.h"

#include <utility>

namespace tarvex {

void GiveBack(LoadMemory& memory, ImageDescriptor image) {
  if (image.data == nullptr) return;
  memory.spareImageBytes = static_cast<std::size_t>(image.stride) *
                           static_cast<std::size_t>(image.height);
  memory.spareImage = std::move(image.data);
}

PixelBlock TakeSpareImage(LoadMemory& memory, std::size_t bytes) {
  // A spare of 1000 bytes serves requests from 500 to 1000; when refused, it stays kept for
  // another load.
  if (memory.spareImage == nullptr || bytes > memory.spareImageBytes ||
      bytes < memory.spareImageBytes / 2) {
    return nullptr;
  }
  memory.spareImageBytes = 0;
  return std::move(memory.spareImage);
}

}  // namespace tarvex
