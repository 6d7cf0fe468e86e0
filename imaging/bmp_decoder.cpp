// BMP, read by our own code: core (OS/2 1.x), OS/2 2.x and Windows info
// headers up to version 5; 1, 2, 4 and 8 bits through a palette, 16 and 32
// bits with default or explicit bit fields, 24 bits, RLE4 and RLE8; bottom-up
// and top-down rows. Pixel data shorter than declared fails with code 1.
// Palette indices beyond the palette, and pixels an RLE stream leaves unset,
// are black. Alpha is dropped. The file is read in pieces: headers first,
// then blocks of rows, or the run-length stream through a cursor.
#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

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

// The info header and what may follow it (bit-field masks), read at once.
struct InfoBytes {
  std::uint8_t bytes[160] = {};
  std::size_t count = 0;  // how many the file had
  std::uint16_t Read16(std::size_t at) const {
    return ReadLittle16(bytes + at);
  }
  std::uint32_t Read32(std::size_t at) const {
    return ReadLittle32(bytes + at);
  }
};

// Reads the info header at `info`; `pixelOffset` is where the pixels start,
// 0 for a bitmap inside an icon, whose pixels follow its colours.
BmpHeader ReadInfoHeader(const ImageFile& file, std::int64_t info,
                         std::int64_t pixelOffset) {
  InfoBytes head;
  head.count = ReadAt(file, info, head.bytes, sizeof head.bytes);
  if (head.count < 4) Corrupt();
  BmpHeader header;
  const std::uint32_t infoSize = head.Read32(0);
  if (infoSize > static_cast<std::uint64_t>(file.size - info)) Corrupt();
  if (infoSize == 12) {
    header.width = head.Read16(4);
    header.height = head.Read16(6);
    header.bitsPerPixel = head.Read16(10);
    header.paletteEntrySize = 3;
  } else if (infoSize >= 16 && infoSize <= 64 && infoSize != 40 &&
             infoSize != 52 && infoSize != 56) {
    // OS/2 2.x: the Windows layout, shortened and with other compressions.
    header.width = static_cast<std::int32_t>(head.Read32(4));
    header.height = static_cast<std::int32_t>(head.Read32(8));
    header.bitsPerPixel = head.Read16(14);
    if (infoSize >= 20) header.compression = head.Read32(16);
    if (infoSize >= 36) header.colorsUsed = head.Read32(32);
    if (header.compression == kBitFields || header.compression == kJpeg) {
      throw GDIPException(kNotImplemented);  // Huffman 1D, RLE24
    }
  } else if (infoSize >= 40) {
    header.width = static_cast<std::int32_t>(head.Read32(4));
    header.height = static_cast<std::int32_t>(head.Read32(8));
    header.bitsPerPixel = head.Read16(14);
    header.compression = head.Read32(16);
    header.colorsUsed = head.Read32(32);
  } else {
    Corrupt();
  }
  header.paletteOffset = static_cast<std::size_t>(info) + infoSize;

  if (header.compression == kBitFields ||
      header.compression == kAlphaBitFields) {
    if (infoSize == 40) {
      // The masks follow the short header, before the palette.
      const std::size_t maskBytes = header.compression == kBitFields ? 12 : 16;
      if (head.count < 40 + maskBytes) Corrupt();
      header.paletteOffset += maskBytes;
    } else if (infoSize < 52) {
      Corrupt();
    }
    for (int n = 0; n < 3; ++n) header.masks[n] = head.Read32(40 + 4 * n);
  }

  if (header.height < 0) {
    header.topDown = true;
    header.height = -header.height;
  }
  header.pixelOffset = static_cast<std::size_t>(pixelOffset);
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

// Entries the palette holds: 2^bits, or fewer when the header says so.
std::size_t PaletteCount(const BmpHeader& header) {
  std::size_t count = std::size_t{1} << header.bitsPerPixel;
  if (header.colorsUsed != 0 && header.colorsUsed < count) {
    count = header.colorsUsed;
  }
  return count;
}

Palette ReadPalette(const ImageFile& file, const BmpHeader& header) {
  Palette palette;
  const std::size_t count = PaletteCount(header);
  const std::size_t bytes = count * header.paletteEntrySize;
  std::uint8_t stored[256 * 4];
  if (ReadAt(file, static_cast<std::int64_t>(header.paletteOffset), stored,
             bytes) < bytes) {
    Corrupt();
  }
  for (std::size_t n = 0; n < count; ++n) {
    std::memcpy(palette.bgr[n], stored + n * header.paletteEntrySize, 3);
  }
  return palette;
}

std::int32_t OutputRow(const BmpHeader& header, std::int64_t storedRow) {
  return static_cast<std::int32_t>(
      header.topDown ? storedRow : header.height - 1 - storedRow);
}

// Rows are read in blocks of about this many bytes.
constexpr std::int64_t kRowBlockBytes = std::int64_t{1} << 20;

void DecodeUncompressed(const ImageFile& file, const BmpHeader& header,
                        ImageDescriptor& image) {
  const std::int64_t rowBytes =
      (header.width * header.bitsPerPixel + 31) / 32 * 4;
  const std::int64_t pixelOffset =
      static_cast<std::int64_t>(header.pixelOffset);
  if (pixelOffset > file.size ||
      static_cast<std::uint64_t>(rowBytes) * header.height >
          static_cast<std::uint64_t>(file.size - pixelOffset)) {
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

  const std::int64_t blockRows =
      std::max<std::int64_t>(1, kRowBlockBytes / rowBytes);
  std::vector<std::uint8_t> block(
      static_cast<std::size_t>(std::min(blockRows, header.height) * rowBytes));
  for (std::int64_t first = 0; first < header.height; first += blockRows) {
    const std::int64_t rows = std::min(blockRows, header.height - first);
    const std::size_t bytes = static_cast<std::size_t>(rows * rowBytes);
    // A file that shrank while being read ends here.
    if (ReadAt(file, pixelOffset + first * rowBytes, block.data(), bytes) <
        bytes) {
      Corrupt();
    }
    for (std::int64_t stored = first; stored < first + rows; ++stored) {
      const std::uint8_t* in = block.data() + (stored - first) * rowBytes;
      std::uint8_t* out = image.Pixel(0, OutputRow(header, stored));
      switch (header.bitsPerPixel) {
        case 24:
          std::memcpy(out, in, width * 3);
          break;
        case 32:
        case 16: {
          const int bytesPerPixel = header.bitsPerPixel / 8;
          for (std::size_t x = 0; x < width;
               ++x, in += bytesPerPixel, out += 3) {
            const std::uint32_t pixel =
                bytesPerPixel == 4 ? ReadLittle32(in) : ReadLittle16(in);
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
}

void DecodeRunLength(const ImageFile& file, const BmpHeader& header,
                     ImageDescriptor& image) {
  if (static_cast<std::int64_t>(header.pixelOffset) > file.size) Corrupt();
  const Palette palette = ReadPalette(file, header);
  const bool fourBit = header.compression == kRle4;
  FileCursor stream(file);
  stream.Seek(static_cast<std::int64_t>(header.pixelOffset));
  // Reads exactly `length` bytes of the stream; a stream cut short is corrupt.
  const auto take = [&stream](std::uint8_t* out, std::size_t length) {
    if (stream.Read(out, length) < length) Corrupt();
  };
  // Pixels the stream leaves unset stay as allocated: black.
  std::int64_t x = 0;
  std::int64_t row = 0;  // stored row, 0 being the first in the file
  // A run may reach past its row's end: encoders (ImageMagick among them)
  // write a row's padding as pixels of a run. Those pixels are dropped, as
  // other readers drop them; a stream that draws below the image is
  // corrupt.
  const auto put = [&](unsigned index) {
    if (row >= header.height) Corrupt();
    if (x >= header.width) {
      ++x;
      return;
    }
    std::memcpy(
        image.Pixel(static_cast<std::int32_t>(x), OutputRow(header, row)),
        palette.bgr[index], 3);
    ++x;
  };
  for (;;) {
    std::uint8_t pair[2];
    take(pair, 2);  // a stream without end-of-bitmap marker fails here
    const unsigned count = pair[0];
    const unsigned value = pair[1];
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
      std::uint8_t delta[2];
      take(delta, 2);
      x += delta[0];
      row += delta[1];
    } else {  // a run of `value` literal indices, padded to 16 bits
      const std::size_t bytes = fourBit ? (value + 1) / 2 : value;
      const std::size_t padded = (bytes + 1) / 2 * 2;
      std::uint8_t literal[256];
      take(literal, padded);
      for (unsigned n = 0; n < value; ++n) {
        const unsigned byte = literal[fourBit ? n / 2 : n];
        put(fourBit ? (n % 2 == 0 ? byte >> 4 : byte & 0x0F) : byte);
      }
    }
    if (row >= header.height) return;  // nothing more can be drawn
  }
}

// Checks what the header declares and decodes the pixels.
ImageDescriptor DecodeBitmap(const ImageFile& file, const BmpHeader& header) {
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

  ImageDescriptor image = MakeCheckedImage(file, header.width, header.height);
  if (compression == kRle8 || compression == kRle4) {
    DecodeRunLength(file, header, image);
  } else {
    DecodeUncompressed(file, header, image);
  }
  return image;
}

}  // namespace

ImageDescriptor DecodeBmp(const ImageFile& file) {
  std::uint8_t fileHeader[kFileHeaderSize];
  if (ReadAt(file, 0, fileHeader, sizeof fileHeader) < sizeof fileHeader) {
    Corrupt();
  }
  return DecodeBitmap(file, ReadInfoHeader(file, kFileHeaderSize,
                                           ReadLittle32(fileHeader + 10)));
}

ImageDescriptor DecodeIconBitmap(const ImageFile& file) {
  BmpHeader header = ReadInfoHeader(file, 0, 0);
  // The colour bitmap, then the AND mask, both bottom-up; the mask is
  // ignored like any alpha.
  if (header.topDown || header.compression == kRle8 ||
      header.compression == kRle4) {
    Corrupt();
  }
  header.height /= 2;
  header.pixelOffset = header.paletteOffset;
  if (header.bitsPerPixel >= 1 && header.bitsPerPixel <= 8) {
    header.pixelOffset += PaletteCount(header) * header.paletteEntrySize;
  }
  return DecodeBitmap(file, header);
}

}  // namespace tarvex
