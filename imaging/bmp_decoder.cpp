// BMP, read by our own code: core (OS/2 1.x), OS/2 2.x and Windows info
// headers up to version 5; 1, 2, 4 and 8 bits through a palette, 16 and 32
// bits with default or explicit bit fields, 24 bits, RLE4 and RLE8; bottom-up
// and top-down rows. Pixel data shorter than declared fails with code 1.
// Palette indices beyond the palette, and pixels an RLE stream leaves unset,
// are black. Alpha is dropped.
#include <algorithm>
#include <bit>
#include <cstring>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

constexpr std::size_t kFileHeaderSize = 14;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitFields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitFields = 6,
};

// Little-endian reads; the caller has checked that the bytes exist.
std::uint16_t Read16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
std::uint32_t Read32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) |
         static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint16_t Read16(FileBytes file, std::size_t at) {
  return Read16(file.data() + at);
}
std::uint32_t Read32(FileBytes file, std::size_t at) {
  return Read32(file.data() + at);
}

[[noreturn]] void Corrupt() { throw GDIPException(kGenericError); }

struct BmpHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;  // rows, always positive here
  bool topDown = false;
  int bitsPerPixel = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t colorsUsed = 0;
  std::uint32_t masks[3] = {0, 0, 0};  // red, green, blue
  std::size_t paletteOffset = 0;
  std::size_t paletteEntrySize = 4;
  std::size_t pixelOffset = 0;
};

BmpHeader ReadHeader(FileBytes file) {
  if (file.size() < kFileHeaderSize + 4) Corrupt();
  BmpHeader header;
  header.pixelOffset = Read32(file, 10);
  const std::uint32_t infoSize = Read32(file, kFileHeaderSize);
  if (infoSize > file.size() - kFileHeaderSize) Corrupt();
  const std::size_t info = kFileHeaderSize;
  if (infoSize == 12) {
    header.width = Read16(file, info + 4);
    header.height = Read16(file, info + 6);
    header.bitsPerPixel = Read16(file, info + 10);
    header.paletteEntrySize = 3;
  } else if (infoSize >= 16 && infoSize <= 64 && infoSize != 40 &&
             infoSize != 52 && infoSize != 56) {
    // OS/2 2.x: the Windows layout, shortened and with other compressions.
    header.width = static_cast<std::int32_t>(Read32(file, info + 4));
    header.height = static_cast<std::int32_t>(Read32(file, info + 8));
    header.bitsPerPixel = Read16(file, info + 14);
    if (infoSize >= 20) header.compression = Read32(file, info + 16);
    if (infoSize >= 36) header.colorsUsed = Read32(file, info + 32);
    if (header.compression == kBitFields || header.compression == kJpeg) {
      throw GDIPException(kNotImplemented);  // Huffman 1D, RLE24
    }
  } else if (infoSize >= 40) {
    header.width = static_cast<std::int32_t>(Read32(file, info + 4));
    header.height = static_cast<std::int32_t>(Read32(file, info + 8));
    header.bitsPerPixel = Read16(file, info + 14);
    header.compression = Read32(file, info + 16);
    header.colorsUsed = Read32(file, info + 32);
  } else {
    Corrupt();
  }
  header.paletteOffset = info + infoSize;

  if (header.compression == kBitFields ||
      header.compression == kAlphaBitFields) {
    std::size_t masksAt = info + 40;
    if (infoSize == 40) {
      // The masks follow the short header, before the palette.
      const std::size_t maskBytes = header.compression == kBitFields ? 12 : 16;
      if (file.size() < masksAt + maskBytes) Corrupt();
      header.paletteOffset += maskBytes;
    } else if (infoSize < 52) {
      Corrupt();
    }
    for (int n = 0; n < 3; ++n) header.masks[n] = Read32(file, masksAt + 4 * n);
  }

  if (header.height < 0) {
    header.topDown = true;
    header.height = -header.height;
  }
  return header;
}

// Scales the bits of `value` under `mask` to 0..255.
struct ChannelField {
  explicit ChannelField(std::uint32_t mask)
      : shift(mask == 0 ? 0 : std::countr_zero(mask)),
        bits(std::popcount(mask)),
        mask(mask) {}
  std::uint8_t operator()(std::uint32_t pixel) const {
    if (bits == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    const std::uint32_t maximum = (std::uint32_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
  }
  int shift;
  int bits;
  std::uint32_t mask;
};

struct Palette {
  std::uint8_t bgr[256][3] = {};  // black beyond the stored entries
};

Palette ReadPalette(FileBytes file, const BmpHeader& header) {
  Palette palette;
  std::size_t count = std::size_t{1} << header.bitsPerPixel;
  if (header.colorsUsed != 0 && header.colorsUsed < count) {
    count = header.colorsUsed;
  }
  const std::size_t end =
      header.paletteOffset + count * header.paletteEntrySize;
  if (end > file.size()) Corrupt();
  for (std::size_t n = 0; n < count; ++n) {
    std::memcpy(
        palette.bgr[n],
        file.data() + header.paletteOffset + n * header.paletteEntrySize, 3);
  }
  return palette;
}

std::int32_t OutputRow(const BmpHeader& header, std::int64_t storedRow) {
  return static_cast<std::int32_t>(
      header.topDown ? storedRow : header.height - 1 - storedRow);
}

void DecodeUncompressed(FileBytes file, const BmpHeader& header,
                        ImageDescriptor& image) {
  const std::int64_t rowBytes =
      (header.width * header.bitsPerPixel + 31) / 32 * 4;
  if (header.pixelOffset > file.size() ||
      static_cast<std::uint64_t>(rowBytes) * header.height >
          file.size() - header.pixelOffset) {
    Corrupt();  // shorter than the pixel data it declares
  }
  const std::size_t width = static_cast<std::size_t>(header.width);
  const bool bitFields =
      header.compression == kBitFields || header.compression == kAlphaBitFields;
  std::uint32_t masks[3] = {header.masks[0], header.masks[1], header.masks[2]};
  if (!bitFields && header.bitsPerPixel == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  }
  if (!bitFields && header.bitsPerPixel == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  const ChannelField red(masks[0]), green(masks[1]), blue(masks[2]);
  const Palette palette =
      header.bitsPerPixel <= 8 ? ReadPalette(file, header) : Palette{};

  for (std::int64_t stored = 0; stored < header.height; ++stored) {
    const std::uint8_t* in =
        file.data() + header.pixelOffset + stored * rowBytes;
    std::uint8_t* out = image.Pixel(0, OutputRow(header, stored));
    switch (header.bitsPerPixel) {
      case 24:
        std::memcpy(out, in, width * 3);
        break;
      case 32:
      case 16: {
        const int bytes = header.bitsPerPixel / 8;
        for (std::size_t x = 0; x < width; ++x, in += bytes, out += 3) {
          const std::uint32_t pixel = bytes == 4 ? Read32(in) : Read16(in);
          out[0] = blue(pixel);
          out[1] = green(pixel);
          out[2] = red(pixel);
        }
        break;
      }
      default: {  // 1, 2, 4 or 8 bits through the palette
        const int bits = header.bitsPerPixel;
        const int perByte = 8 / bits;
        const unsigned indexMask = (1u << bits) - 1;
        for (std::size_t x = 0; x < width; ++x, out += 3) {
          const int shift = 8 - bits * (1 + static_cast<int>(x % perByte));
          const unsigned index = (in[x / perByte] >> shift) & indexMask;
          std::memcpy(out, palette.bgr[index], 3);
        }
      }
    }
  }
}

void DecodeRunLength(FileBytes file, const BmpHeader& header,
                     ImageDescriptor& image) {
  if (header.pixelOffset > file.size()) Corrupt();
  const Palette palette = ReadPalette(file, header);
  const bool fourBit = header.compression == kRle4;
  // Pixels the stream leaves unset stay as allocated: black.
  std::size_t at = header.pixelOffset;
  std::int64_t x = 0;
  std::int64_t row = 0;  // stored row, 0 being the first in the file
  // A stream that draws outside the image is corrupt.
  const auto put = [&](unsigned index) {
    if (x >= header.width || row >= header.height) Corrupt();
    std::memcpy(
        image.Pixel(static_cast<std::int32_t>(x), OutputRow(header, row)),
        palette.bgr[index], 3);
    ++x;
  };
  for (;;) {
    if (file.size() - at < 2) Corrupt();  // no end-of-bitmap marker
    const unsigned count = file[at];
    const unsigned value = file[at + 1];
    at += 2;
    if (count > 0) {
      for (unsigned n = 0; n < count; ++n) {
        put(fourBit ? (n % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      }
    } else if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of bitmap
      return;
    } else if (value == 2) {  // delta
      if (file.size() - at < 2) Corrupt();
      x += file[at];
      row += file[at + 1];
      at += 2;
    } else {  // a run of `value` literal indices, padded to 16 bits
      const std::size_t bytes = fourBit ? (value + 1) / 2 : value;
      const std::size_t padded = (bytes + 1) / 2 * 2;
      if (file.size() - at < padded) Corrupt();
      for (unsigned n = 0; n < value; ++n) {
        const unsigned byte = file[at + (fourBit ? n / 2 : n)];
        put(fourBit ? (n % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
      }
      at += padded;
    }
    if (row >= header.height) return;  // nothing more can be drawn
  }
}

}  // namespace

ImageDescriptor DecodeBmp(FileBytes file) {
  const BmpHeader header = ReadHeader(file);
  const std::uint32_t compression = header.compression;
  if (compression == kJpeg || compression == kPng) {
    throw GDIPException(kNotImplemented);  // an embedded JPEG or PNG stream
  }
  switch (header.bitsPerPixel) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      throw GDIPException(header.bitsPerPixel == 64 ? kNotImplemented
                                                    : kGenericError);
  }
  const bool valid =
      (compression == kRgb && header.bitsPerPixel != 0) ||
      (compression == kRle8 && header.bitsPerPixel == 8) ||
      (compression == kRle4 && header.bitsPerPixel == 4) ||
      ((compression == kBitFields || compression == kAlphaBitFields) &&
       (header.bitsPerPixel == 16 || header.bitsPerPixel == 32));
  if (!valid) Corrupt();

  ImageDescriptor image = MakeCheckedImage(header.width, header.height);
  if (compression == kRle8 || compression == kRle4) {
    DecodeRunLength(file, header, image);
  } else {
    DecodeUncompressed(file, header, image);
  }
  return image;
}

}  // namespace tarvex
