// The per-format decoders behind DecodeImage. Each takes the whole file's
// bytes, checks the declared size before it allocates pixel memory, and throws
// GDIPException on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "imaging/image_descriptor.h"

namespace tarvex {

using FileBytes = std::span<const std::uint8_t>;

// Reads a file held in memory from the front, for decoders that pull bytes.
struct FileCursor {
  FileBytes file;
  std::size_t offset = 0;

  // Copies up to `length` further bytes to `out`; returns how many there were.
  std::size_t Read(void* out, std::size_t length) {
    const std::size_t count =
        length < file.size() - offset ? length : file.size() - offset;
    std::memcpy(out, file.data() + offset, count);
    offset += count;
    return count;
  }
};

// Returns a width x height record with zero padding after checking that
// width and height are at least 1 and height * stride fits in 2^31 - 1 bytes;
// throws GDIPException(kValueOverflow) otherwise.
ImageDescriptor MakeCheckedImage(std::int64_t width, std::int64_t height);

ImageDescriptor DecodePng(FileBytes file);
ImageDescriptor DecodeJpeg(FileBytes file);
ImageDescriptor DecodeBmp(FileBytes file);
ImageDescriptor DecodeGif(FileBytes file);
ImageDescriptor DecodeTiff(FileBytes file);
ImageDescriptor DecodeWebp(FileBytes file);

}  // namespace tarvex
