/*
 * Picks a reader by the file's leading bytes, not by its name, and returns one alpha byte per
 * pixel. PNG goes through libpng's simplified API and WebP through libwebp; both compare the
 * stored size with the caller's before they allocate pixel buffers. A JPEG is answered with 255
 * everywhere, without being decoded. Refusals of format, size or content leave as
 * std::runtime_error through one helper.
 */
#include "imaging/alpha_plane.h"

#include <png.h>
#include <webp/decode.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "imaging/image_descriptor.h"

namespace tarvex {
namespace {

// The most bytes of a WebP file read for its alpha: the pixel block's bound.
constexpr std::int64_t kMostWebpBytes = kMaxPixelBlockBytes;

[[noreturn]] void Refuse(const std::string& why) {
  throw std::runtime_error(why);
}

void CheckSize(int haveWidth, int haveHeight, int width, int height) {
  if (haveWidth != width || haveHeight != height) {
    Refuse("its alpha is " + std::to_string(haveWidth) + " x " +
           std::to_string(haveHeight) + ", its pixels " +
           std::to_string(width) + " x " + std::to_string(height));
  }
}

std::vector<std::uint8_t> PngAlpha(const std::string& path, int width,
                                   int height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // Frees libpng's read state on each way out. Without it, a size mismatch thrown between the
  // begin and finish calls would leak that state.
  struct Finish {
    png_image* image;
    ~Finish() { png_image_free(image); }
  } const finish{&image};
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    Refuse(std::string("libpng cannot read it: ") + image.message);
  }
  CheckSize(static_cast<int>(image.width), static_cast<int>(image.height),
            width, height);
  // Grey and alpha, 8 bits each: the alpha is kept as stored, only scaled.
  image.format = PNG_FORMAT_GA;
  // The size macro depends on the format set just before. At two bytes a pixel, a 3 x 2 image
  // takes 12 bytes, and its six alphas sit at the odd indexes 1 to 11.
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) {
    Refuse(std::string("libpng cannot read it: ") + image.message);
  }
  std::vector<std::uint8_t> alpha(pixels.size() / 2);
  for (std::size_t n = 0; n < alpha.size(); ++n) alpha[n] = pixels[2 * n + 1];
  return alpha;
}

std::vector<std::uint8_t> WebpAlpha(const std::string& path, int width,
                                    int height) {
  std::ifstream file(path, std::ios::binary);
  std::vector<std::uint8_t> bytes;
  std::uint8_t piece[1 << 16];
  // The last, short piece sets the stream's fail state but still has a count, so it is kept: 70000
  // bytes arrive as 65536 and then 4464. The next read counts zero and ends the loop.
  while (file.read(reinterpret_cast<char*>(piece), sizeof piece) ||
         file.gcount() > 0) {
    bytes.insert(bytes.end(), piece, piece + file.gcount());
    if (static_cast<std::int64_t>(bytes.size()) > kMostWebpBytes) {
      Refuse("it is larger than a pattern may be");
    }
  }
  if (file.bad()) Refuse("it cannot be read");
  int haveWidth = 0, haveHeight = 0;
  if (WebPGetInfo(bytes.data(), bytes.size(), &haveWidth, &haveHeight) == 0) {
    Refuse("libwebp cannot read it");
  }
  CheckSize(haveWidth, haveHeight, width, height);
  // From here width and height equal what libwebp reported. WebP sides are at most 16383, so the
  // row stride of 4 * width fits an int.
  const std::size_t pixels =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::uint8_t> rgba(4 * pixels);
  if (WebPDecodeRGBAInto(bytes.data(), bytes.size(), rgba.data(), rgba.size(),
                         4 * width) == nullptr) {
    Refuse("libwebp cannot decode it");
  }
  std::vector<std::uint8_t> alpha(pixels);
  for (std::size_t n = 0; n < pixels; ++n) alpha[n] = rgba[4 * n + 3];
  return alpha;
}

}  // namespace

std::vector<std::uint8_t> LoadAlphaPlane(const std::string& path, int width,
                                         int height) {
  // Zeroed so that a file shorter than 12 bytes is still compared against defined values.
  unsigned char head[12] = {};
  {
    std::ifstream file(path, std::ios::binary);
    if (!file) Refuse("it cannot be opened");
    file.read(reinterpret_cast<char*>(head), sizeof head);
  }
  if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) {
    return PngAlpha(path, width, height);
  }
  // Bytes 4 to 7 hold the RIFF length, which varies by file, so they are left out of the
  // comparison.
  if (std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WEBP", 4) == 0) {
    return WebpAlpha(path, width, height);
  }
  if (std::memcmp(head, "\xff\xd8\xff", 3) == 0) {
    return std::vector<std::uint8_t>(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
        255);
  }
  Refuse(
      "its alpha is read from PNG and WebP files only (a JPEG has none): "
      "save the pattern as PNG");
}

}  // namespace tarvex
