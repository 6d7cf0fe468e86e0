// Writes test images as 24-bit bottom-up BMP files.
#pragma once

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/image_descriptor.h"

namespace tarvex::testing {

inline void WriteBmp(const std::string& path, const ImageDescriptor& image) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes (15 + 3) /
  // 4 * 4 = 16.
  const std::uint32_t rowBytes =
      (static_cast<std::uint32_t>(image.width) * 3 + 3) / 4 * 4;
  const std::uint32_t pixelBytes =
      rowBytes * static_cast<std::uint32_t>(image.height);
  // Starting from zeros settles the row padding and the header fields not set below. The pixels
  // begin at 54, after headers of 14 and 40 bytes.
  std::vector<unsigned char> file(54 + pixelBytes, 0);
  const auto put = [&file](std::size_t at, std::uint32_t value, int bytes) {
    for (int n = 0; n < bytes; ++n)
      file[at + n] = static_cast<unsigned char>(value >> (8 * n));
  };
  file[0] = 'B';
  file[1] = 'M';
  put(2, static_cast<std::uint32_t>(file.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, static_cast<std::uint32_t>(image.width), 4);
  put(22, static_cast<std::uint32_t>(image.height), 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, pixelBytes, 4);
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.Pixel(0, y);
    // Row 0 goes last in the file. Copying 3 * width bytes leaves out the descriptor's own stride
    // padding.
    std::copy(row, row + 3 * image.width,
              file.begin() + 54 +
                  static_cast<std::ptrdiff_t>(image.height - 1 - y) * rowBytes);
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(file.data()),
            static_cast<std::streamsize>(file.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace tarvex::testing
