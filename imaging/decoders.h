// The per-format decoders behind LoadImageDescriptor. Each reads its file in
// pieces as it decodes, checks the declared size before it allocates pixel
// memory, and throws GDIPException on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/image_descriptor.h"
#include "imaging/load_memory.h"

namespace tarvex {

// An open file, or a range of one (an image inside an icon file). The
// descriptor is not owned.
struct ImageFile {
  int descriptor = -1;
  std::int64_t base = 0;  // where the range starts in the file
  std::int64_t size = 0;  // bytes in the range
  // The largest pixel block its image may have.
  std::int64_t maxBlockBytes = kMaxPixelBlockBytes;
  // Kept by the caller from load to load, or none.
  LoadMemory* memory = nullptr;
};

// An open file descriptor, closed when the owner goes.
struct FileDescriptor {
  explicit FileDescriptor(int descriptor) : value(descriptor) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : value(other.value) {
    other.value = -1;
  }
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int value;
};

// Returns an anonymous file holding `bytes`, so that bytes in memory are
// read exactly as a file on disk is. Throws std::bad_alloc when it cannot be
// made.
FileDescriptor MemoryFile(const unsigned char* bytes, std::size_t size);

// Copies up to `length` bytes of the range from `offset` on to `out` and
// returns how many there were: fewer at the range's end, or when the file
// shrank while it was read. Throws GDIPException(kGenericError) with the
// system's reason when reading fails.
std::size_t ReadAt(const ImageFile& file, std::int64_t offset, void* out,
                   std::size_t length);

// Returns the bytes [offset, offset + size) of `file`, cut to its end.
ImageFile SubRange(const ImageFile& file, std::int64_t offset,
                   std::int64_t size);

// Reads a range from the front through a buffer, for decoders that pull
// bytes.
struct FileCursor {
  explicit FileCursor(const ImageFile& file) : file(file) {}

  // Copies up to `length` further bytes to `out`; returns how many there
  // were.
  std::size_t Read(void* out, std::size_t length);
  // Goes on reading at `offset` of the range.
  void Seek(std::int64_t offset);
  std::int64_t Offset() const { return bufferOffset + bufferNext; }

  ImageFile file;
  std::vector<std::uint8_t> buffer;
  std::int64_t bufferOffset = 0;  // where buffer[0] lies in the range
  std::size_t bufferNext = 0;     // next byte of the buffer to hand out
};

// Byte-order reads; the caller has checked that the bytes exist.
inline std::uint16_t ReadLittle16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}
inline std::uint32_t ReadLittle32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) |
         static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 |
         static_cast<std::uint32_t>(at[3]) << 24;
}
inline std::uint32_t ReadBig32(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 |
         static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

// Fails a decoding on damaged data: GDIPException(kGenericError).
[[noreturn]] void Corrupt();

// Returns a width x height record with zero padding after checking that
// width and height are at least 1 and height * stride fits in the file's
// maxBlockBytes; throws GDIPException(kValueOverflow) otherwise.
ImageDescriptor MakeCheckedImage(const ImageFile& file, std::int64_t width,
                                 std::int64_t height);

// The check of MakeCheckedImage alone, for a decoder that must know the size
// is acceptable before it reads anything else of the file.
void CheckImageSize(const ImageFile& file, std::int64_t width,
                    std::int64_t height);

// The same for a decoder that writes every byte of the block, the rows'
// padding included: the spare block of the file's load memory where it fits,
// not zeroed. `fresh` tells whether the block is a new one instead, zeroed
// and its pages not yet given.
ImageDescriptor MakeCheckedImageToOverwrite(const ImageFile& file,
                                            std::int64_t width,
                                            std::int64_t height, bool& fresh);

ImageDescriptor DecodePng(const ImageFile& file);
// Refuses a PNG whose intact header (IHDR) declares a size MakeCheckedImage
// refuses, a width or height of 0 included: GDIPException(kValueOverflow).
// A damaged or missing header is left for the decoders to judge.
void CheckPngHeaderSize(const ImageFile& file);
// libpng alone, for what the fast path leaves to it.
ImageDescriptor DecodePngWithLibpng(const ImageFile& file);
// The PNG fast path (8-bit RGB or RGBA, not interlaced): the image, or
// nothing when the file is for libpng to read.
std::optional<ImageDescriptor> DecodePngFast(const ImageFile& file);

// The most compressed image data (the bytes of the IDAT chunks) a PNG with
// these header fields can need: its filtered rows, a deflate stream's
// overhead and slack. A file with more is a decompression bomb or damaged,
// and is refused before any of it is inflated.
std::int64_t PngDataLimit(std::uint32_t width, std::uint32_t height,
                          int bitDepth, int colorType, bool interlaced);

// Returns whether the IDAT chunks of the PNG `file` hold at most `limit`
// bytes, reading only the chunks' heads.
bool PngDataWithin(const ImageFile& file, std::int64_t limit);
ImageDescriptor DecodeJpeg(const ImageFile& file);
ImageDescriptor DecodeBmp(const ImageFile& file);
ImageDescriptor DecodeGif(const ImageFile& file);
ImageDescriptor DecodeTiff(const ImageFile& file);
ImageDescriptor DecodeWebp(const ImageFile& file);
// ICO and CUR: the largest image (the first of them), PNG or BMP.
ImageDescriptor DecodeIcon(const ImageFile& file);
// The bitmap of an icon: a BMP info header at the range's start, the
// colours after it, a height that counts the AND mask as well.
ImageDescriptor DecodeIconBitmap(const ImageFile& file);

}  // namespace tarvex
