// Memory that a caller loading image after image keeps for the next load.
#pragma once

#include <cstddef>

#include "base/kept_block.h"
#include "imaging/image_descriptor.h"
#include "imaging/png_unfilter.h"

namespace tarvex {

// What a caller that loads again and again (a benchmark's runs) keeps from
// one load to the next, so that the next load finds its pages already
// given: the PNG decoder's block of inflated rows and its unfilter's threads,
// and the pixel block of an image the caller is done with. A fresh screen's
// blocks cost the kernel megabytes of zeroed pages a load, which the
// decoder waits for or competes with. One load at a time.
struct LoadMemory {
  KeptBlock inflatedRows{KeptBlock::Pages::kHugeWhereLarge};
  PixelBlock spareImage;  // given back, for the next image of about its size
  std::size_t spareImageBytes = 0;
  UnfilterThreads unfilterThreads;
};

// Keeps `image`'s pixel block in `memory` for a later load, in place of the
// one kept before (an image without pixels leaves that one).
void GiveBack(LoadMemory& memory, ImageDescriptor image);

// Returns the spare block, not zeroed, when it holds `bytes` bytes and at
// most twice as many (a small image does not take a screen's block), leaving
// none; otherwise null.
PixelBlock TakeSpareImage(LoadMemory& memory, std::size_t bytes);

}  // namespace tarvex
