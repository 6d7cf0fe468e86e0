// ICO and CUR: a directory of images, of which the largest is read (the
// first of the largest when several share its size). An image is a PNG
// file, or a BMP info header with its colours, pixels and AND mask, which is
// ignored like any alpha.
#include <cstdint>
#include <cstring>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;

}  // namespace

ImageDescriptor DecodeIcon(const ImageFile& file) {
  std::uint8_t header[kDirectoryHeaderSize];
  if (ReadAt(file, 0, header, sizeof header) < sizeof header) Corrupt();
  const std::size_t count =
      static_cast<std::size_t>(header[4] | header[5] << 8);
  // The entry with the most pixels; 0 in a size byte stands for 256.
  std::int64_t bestArea = -1;
  std::uint32_t bestOffset = 0;
  std::uint32_t bestSize = 0;
  for (std::size_t n = 0; n < count; ++n) {
    std::uint8_t entry[kEntrySize];
    if (ReadAt(file,
               static_cast<std::int64_t>(kDirectoryHeaderSize + n * kEntrySize),
               entry, sizeof entry) < sizeof entry) {
      Corrupt();
    }
    const std::int64_t width = entry[0] == 0 ? 256 : entry[0];
    const std::int64_t height = entry[1] == 0 ? 256 : entry[1];
    if (width * height > bestArea) {
      bestArea = width * height;
      bestSize = ReadLittle32(entry + 8);
      bestOffset = ReadLittle32(entry + 12);
    }
  }
  if (bestOffset >= file.size || bestSize == 0) Corrupt();
  const ImageFile image = SubRange(file, bestOffset, bestSize);
  std::uint8_t signature[8];
  const std::size_t got = ReadAt(image, 0, signature, sizeof signature);
  if (got == sizeof signature &&
      std::memcmp(signature, "\x89PNG\r\n\x1a\n", sizeof signature) == 0) {
    return DecodePng(image);
  }
  return DecodeIconBitmap(image);
}

}  // namespace tarvex
