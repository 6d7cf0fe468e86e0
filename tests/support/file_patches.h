// Edits of image files' headers, for tests of damaged and oversized files.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex::testing {

using Bytes = std::vector<unsigned char>;

inline void Put32LittleEndian(Bytes& bytes, std::size_t at,
                              std::uint32_t value) {
  for (int n = 0; n < 4; ++n)
    bytes[at + n] = static_cast<unsigned char>(value >> (8 * n));
}

inline void Put32BigEndian(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int n = 0; n < 4; ++n)
    bytes[at + n] = static_cast<unsigned char>(value >> (24 - 8 * n));
}

// Sets the size in a PNG's IHDR chunk and mends the chunk's checksum.
inline void SetPngSize(Bytes& png, std::uint32_t width, std::uint32_t height) {
  Put32BigEndian(png, 16, width);
  Put32BigEndian(png, 20, height);
  Put32BigEndian(png, 29,
                 static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
}

// Sets the size in a baseline JPEG's frame header (SOF0: ff c0, length,
// precision, height, width).
inline void SetJpegSize(Bytes& jpeg, std::uint16_t width,
                        std::uint16_t height) {
  for (std::size_t n = 0; n + 8 < jpeg.size(); ++n) {
    if (jpeg[n] == 0xFF && jpeg[n + 1] == 0xC0) {
      jpeg[n + 5] = static_cast<unsigned char>(height >> 8);
      jpeg[n + 6] = static_cast<unsigned char>(height);
      jpeg[n + 7] = static_cast<unsigned char>(width >> 8);
      jpeg[n + 8] = static_cast<unsigned char>(width);
      return;
    }
  }
}

}  // namespace tarvex::testing
