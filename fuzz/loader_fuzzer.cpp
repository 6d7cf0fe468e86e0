// Bytes in, a record or a GDIPException out. A record must keep every
// invariant of the pixel record, and its bytes are read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>

#include "imaging/image_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  try {
    // Valid images of up to 2 GiB exist in a few bytes (a GIF screen, RLE);
    // the fuzzer keeps to 256 MiB so that its memory limit means a leak or
    // a runaway allocation, not a large image.
    const tarvex::ImageDescriptor image =
        tarvex::DecodeImage(data, size, std::int64_t{256} << 20);
    const bool valid = image.data != nullptr && image.width >= 1 &&
                       image.height >= 1 &&
                       image.stride == tarvex::PaddedStride(image.width) &&
                       std::int64_t{image.height} * image.stride <=
                           std::numeric_limits<std::int32_t>::max();
    if (!valid) std::abort();
    // Read every byte of images up to 4 MiB; of larger ones (a few hundred
    // bytes of RLE can declare 2 GiB) the first and last rows, so that one
    // input stays well inside the time limit.
    const bool everyRow =
        std::int64_t{image.height} * image.stride <= (std::int64_t{4} << 20);
    unsigned sum = 0;
    for (int y = 0; y < image.height;
         y = (everyRow || y == image.height - 1) ? y + 1 : image.height - 1) {
      const std::uint8_t* row = image.Pixel(0, y);
      for (int byte = 0; byte < image.stride; ++byte) sum += row[byte];
      // Row padding is zero.
      for (int byte = 3 * image.width; byte < image.stride; ++byte) {
        if (row[byte] != 0) std::abort();
      }
    }
    volatile unsigned keep = sum;
    (void)keep;
  } catch (const tarvex::GDIPException& error) {
    if (error.code == 0) std::abort();
  } catch (const std::bad_alloc&) {
    // Images up to 2 GiB are legal; the machine may not have the memory.
  }
  return 0;
}
