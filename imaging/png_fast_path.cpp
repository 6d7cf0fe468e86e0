// The common PNG, decoded without libpng: 8-bit RGB or RGBA, not interlaced,
// every chunk well formed. The image data is inflated in one piece by
// libdeflate and unfiltered here. Anything else, and anything this path is
// not sure of, is left to libpng, which decides what the file holds: the
// pixels of this path are libpng's, byte for byte.
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"
#include "imaging/png_unfilter.h"

namespace tarvex {
namespace {

// Larger inflated images go through libpng, which needs no copy of them.
constexpr std::size_t kMaxInflatedBytes = std::size_t{256} << 20;

struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
  }
};

// The chunks the fast path reads: the header, and the image data in one
// buffer. Empty when the file is not one it covers.
struct PngStream {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;  // 3 (RGB) or 4 (RGBA)
  std::vector<std::uint8_t> imageData;
};

// A chunk's length and type, read from its first 8 bytes.
struct ChunkHead {
  std::uint32_t length = 0;
  std::uint32_t type = 0;  // 0: none (the file ends, or a length past it)
  std::uint8_t typeBytes[4] = {};
};

ChunkHead ReadChunkHead(const ImageFile& file, std::int64_t offset) {
  std::uint8_t bytes[8];
  ChunkHead head;
  if (ReadAt(file, offset, bytes, 8) < 8) return head;
  const std::uint32_t length = ReadBig32(bytes);
  if (length > 0x7FFFFFFFu || offset + 12 + length > file.size) return head;
  head.length = length;
  head.type = ReadBig32(bytes + 4);
  std::memcpy(head.typeBytes, bytes + 4, 4);
  return head;
}

// Appends the data of the chunk `head` at `offset` to `data`; returns false
// when it cannot be read or its CRC is wrong.
bool ReadChunkData(const ImageFile& file, std::int64_t offset,
                   const ChunkHead& head, std::vector<std::uint8_t>& data) {
  const std::size_t start = data.size();
  // The data and the CRC after it, in one read.
  data.resize(start + head.length + 4);
  if (ReadAt(file, offset + 8, data.data() + start, head.length + 4) <
      head.length + 4) {
    return false;
  }
  const std::uint32_t stored = ReadBig32(data.data() + start + head.length);
  data.resize(start + head.length);
  // A null buffer would restart the CRC, so an empty chunk adds nothing.
  std::uint32_t computed = libdeflate_crc32(0, head.typeBytes, 4);
  if (head.length > 0) {
    computed = libdeflate_crc32(computed, data.data() + start, head.length);
  }
  return computed == stored;
}

constexpr std::uint32_t ChunkType(const char name[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 8 |
         static_cast<unsigned char>(name[3]);
}

}  // namespace

void CheckPngHeaderSize(const ImageFile& file) {
  // The signature, then the IHDR chunk first of all.
  constexpr std::int64_t kSignatureBytes = 8;
  const ChunkHead head = ReadChunkHead(file, kSignatureBytes);
  std::vector<std::uint8_t> header;
  if (head.type != ChunkType("IHDR") || head.length != 13 ||
      !ReadChunkData(file, kSignatureBytes, head, header)) {
    return;
  }
  CheckImageSize(file, ReadBig32(header.data()), ReadBig32(header.data() + 4));
}

std::int64_t PngDataLimit(std::uint32_t width, std::uint32_t height,
                          int bitDepth, int colorType, bool interlaced) {
  const int channels = colorType == 2   ? 3
                       : colorType == 4 ? 2
                       : colorType == 6 ? 4
                                        : 1;
  const std::int64_t rowBytes =
      (std::int64_t{width} * channels * bitDepth + 7) / 8;
  // Interlacing adds a filter byte and a partial byte per row of each pass.
  const std::int64_t filtered =
      std::int64_t{height} * (1 + rowBytes) +
      (interlaced ? 14 * std::int64_t{height} + 64 : 0);
  // Deflate needs at most 5 bytes a 64 KiB block stored; real encoders
  // stay far below this.
  return filtered + filtered / 16 + (std::int64_t{64} << 10);
}

bool PngDataWithin(const ImageFile& file, std::int64_t limit) {
  std::int64_t offset = 8;
  std::int64_t data = 0;
  for (;;) {
    const ChunkHead head = ReadChunkHead(file, offset);
    if (head.type == 0 || head.type == ChunkType("IEND")) return true;
    if (head.type == ChunkType("IDAT")) {
      data += head.length;
      if (data > limit) return false;
    }
    offset += 12 + static_cast<std::int64_t>(head.length);
  }
}

namespace {

std::optional<PngStream> ReadStream(const ImageFile& file) {
  PngStream stream;
  std::int64_t offset = 8;
  std::vector<std::uint8_t> header;
  const ChunkHead first = ReadChunkHead(file, offset);
  if (first.type != ChunkType("IHDR") || first.length != 13 ||
      !ReadChunkData(file, offset, first, header)) {
    return std::nullopt;
  }
  offset += 12 + first.length;
  stream.width = ReadBig32(header.data());
  stream.height = ReadBig32(header.data() + 4);
  // A size the record refuses is refused whatever else the file holds.
  CheckImageSize(file, stream.width, stream.height);
  const int bitDepth = header[8];
  const int colorType = header[9];
  if (bitDepth != 8 || (colorType != 2 && colorType != 6) || header[10] != 0 ||
      header[11] != 0 || header[12] != 0) {
    return std::nullopt;
  }
  stream.channels = colorType == 2 ? 3 : 4;
  // More data than the rows can need is libpng's to refuse.
  const std::int64_t dataLimit =
      PngDataLimit(stream.width, stream.height, bitDepth, colorType, false);
  // The image data is at most the rest of the file: one block for it, rather
  // than a fresh one, copied into, at every chunk.
  stream.imageData.reserve(static_cast<std::size_t>(
      std::max<std::int64_t>(std::min(dataLimit, file.size - offset), 0)));
  bool dataSeen = false;
  bool dataEnded = false;
  for (;;) {
    const ChunkHead head = ReadChunkHead(file, offset);
    if (head.type == 0) return std::nullopt;
    // libpng refuses chunk names that are not four letters.
    for (const std::uint8_t byte : head.typeBytes) {
      const std::uint8_t letter = byte | 0x20;
      if (letter < 'a' || letter > 'z') return std::nullopt;
    }
    if (head.type == ChunkType("IDAT")) {
      // Image data split by other chunks is libpng's to judge.
      if (dataEnded ||
          static_cast<std::int64_t>(stream.imageData.size()) + head.length >
              dataLimit ||
          !ReadChunkData(file, offset, head, stream.imageData)) {
        return std::nullopt;
      }
      dataSeen = true;
    } else if (head.type == ChunkType("IEND")) {
      std::vector<std::uint8_t> empty;
      if (!dataSeen || head.length != 0 ||
          !ReadChunkData(file, offset, head, empty)) {
        return std::nullopt;
      }
      return stream;
    } else if ((head.typeBytes[0] & 0x20) == 0) {
      // A critical chunk other than these (a palette included) is libpng's
      // to judge; ancillary chunks change nothing that is read here, and
      // libpng skips them unread too.
      return std::nullopt;
    } else if (dataSeen) {
      dataEnded = true;
    }
    offset += 12 + static_cast<std::int64_t>(head.length);
  }
}

}  // namespace

std::optional<ImageDescriptor> DecodePngFast(const ImageFile& file) {
  std::optional<PngStream> stream = ReadStream(file);
  if (!stream) return std::nullopt;
  const std::size_t bpp = static_cast<std::size_t>(stream->channels);
  const std::size_t rowBytes = static_cast<std::size_t>(stream->width) * bpp;
  const std::size_t inflatedBytes = (rowBytes + 1) * stream->height;
  if (stream->height > kMaxInflatedBytes / (rowBytes + 1)) return std::nullopt;

  bool imageFresh = true;
  ImageDescriptor image = MakeCheckedImageToOverwrite(
      file, stream->width, stream->height, imageFresh);
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter>
      decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) throw std::bad_alloc();
  // Zeroed and in huge pages where it is large, like the image: 4 KiB pages
  // of a vector cost a page fault each. Or the caller's kept block, its
  // pages given at an earlier load.
  PixelBlock ownInflated;
  std::uint8_t* inflated = nullptr;
  bool inflatedFresh = true;
  if (file.memory != nullptr) {
    inflated = file.memory->inflatedRows.Room(inflatedBytes, &inflatedFresh);
  } else {
    ownInflated = AllocatePixelBlock(inflatedBytes);
    inflated = ownInflated.get();
  }
  // The unfilter's threads start while the data is inflated, and have the
  // kernel give fresh blocks (the image, and the inflater's block beyond
  // its first huge page, which the inflater is on at once) their pages
  // meanwhile.
  std::vector<std::pair<std::uint8_t*, std::size_t>> blocksToPrepare;
  if (inflatedFresh && inflatedBytes > kHugePageSize) {
    blocksToPrepare.emplace_back(inflated + kHugePageSize,
                                 inflatedBytes - kHugePageSize);
  }
  const std::size_t imageBytes =
      static_cast<std::size_t>(image.stride) * image.height;
  if (imageFresh && imageBytes >= kHugePageSize) {
    blocksToPrepare.emplace_back(image.data.get(), imageBytes);
  }
  UnfilterCrew crew(
      inflatedBytes, std::move(blocksToPrepare),
      file.memory != nullptr ? &file.memory->unfilterThreads : nullptr);
  std::size_t consumed = 0;
  // The stream must fill the rows exactly and end with the image data.
  if (libdeflate_zlib_decompress_ex(
          decompressor.get(), stream->imageData.data(),
          stream->imageData.size(), inflated, inflatedBytes, &consumed,
          nullptr) != LIBDEFLATE_SUCCESS ||
      consumed != stream->imageData.size()) {
    return std::nullopt;
  }
  stream->imageData = {};

  if (!crew.UnfilterToBgr({inflated, stream->width, stream->height,
                           stream->channels, file.memory != nullptr},
                          image)) {
    return std::nullopt;
  }
  // The unfilter writes the pixels; a block given again still holds the
  // padding of its last image.
  const std::size_t pixelBytes = std::size_t{stream->width} * 3;
  if (!imageFresh && pixelBytes < static_cast<std::size_t>(image.stride)) {
    for (std::int32_t y = 0; y < image.height; ++y) {
      std::memset(image.Pixel(stream->width, y), 0,
                  static_cast<std::size_t>(image.stride) - pixelBytes);
    }
  }
  return image;
}

}  // namespace tarvex
