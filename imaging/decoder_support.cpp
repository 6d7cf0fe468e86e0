/*
 * Gives the image decoders positioned reads over a window of a descriptor, a buffered cursor on
 * top of them, and the size check that precedes allocating pixels. An ImageFile's base and size
 * bound the window: ReadAt turns window offsets into file offsets and clips at the end, SubRange
 * narrows the window without copying bytes, and FileCursor refills through ReadAt. Reads use
 * pread, so the descriptor's own position neither matters nor moves. A short count means the data
 * ended, while read errors are thrown.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

constexpr std::size_t kCursorBufferSize = std::size_t{64} << 10;

}  // namespace

// A negative value means there is nothing to close, as when memfd_create fails and MemoryFile
// throws.
FileDescriptor::~FileDescriptor() {
  if (value >= 0) close(value);
}

FileDescriptor MemoryFile(const unsigned char* bytes, std::size_t size) {
  FileDescriptor file(memfd_create("image", MFD_CLOEXEC));
  if (file.value < 0) throw std::bad_alloc();
  std::size_t done = 0;
  while (done < size) {
    // One write may take only part of the bytes, so the loop continues from what was accepted; a
    // call interrupted by a signal is repeated.
    const ssize_t written = write(file.value, bytes + done, size - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::bad_alloc();
    }
    done += static_cast<std::size_t>(written);
  }
  return file;
}

void Corrupt() { throw GDIPException(kGenericError); }

std::size_t ReadAt(const ImageFile& file, std::int64_t offset, void* out,
                   std::size_t length) {
  if (offset < 0 || offset >= file.size) return 0;
  // Clips to the window: with size 100, offset 90 and length 20, ten bytes are read. At base 1000
  // they come from file offset 1090.
  length = static_cast<std::size_t>(std::min<std::int64_t>(
      static_cast<std::int64_t>(length), file.size - offset));
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < length) {
    const ssize_t got =
        pread(file.descriptor, bytes + done, length - done,
              file.base + offset + static_cast<std::int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // EISDIR means the descriptor is a directory, which is reported as a bad argument and not as
      // a failed read.
      throw GDIPException(error == EISDIR ? kInvalidParameter : kGenericError,
                          std::strerror(error));
    }
    if (got == 0) break;  // the file shrank while being read
    done += static_cast<std::size_t>(got);
  }
  return done;
}

ImageFile SubRange(const ImageFile& file, std::int64_t offset,
                   std::int64_t size) {
  // The offset is clamped first so that the room left for the size cannot be negative: offset 120
  // in a window of 100 becomes 100, with size 0. Adding the base lets ranges nest.
  offset = std::clamp<std::int64_t>(offset, 0, file.size);
  size = std::clamp<std::int64_t>(size, 0, file.size - offset);
  return ImageFile{file.descriptor, file.base + offset, size,
                   file.maxBlockBytes, file.memory};
}

std::size_t FileCursor::Read(void* out, std::size_t length) {
  auto* bytes = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < length) {
    // The buffer is used up. Reading 10 bytes and then 70000 from a long file takes 65526 from the
    // buffer, then refills it for the last 4474.
    if (bufferNext == buffer.size()) {
      // Large reads go straight to their destination.
      const std::int64_t at = Offset();
      if (length - done >= kCursorBufferSize) {
        const std::size_t got = ReadAt(file, at, bytes + done, length - done);
        // The emptied buffer is placed just after the bytes delivered, so the next read or seek
        // starts from the right position.
        buffer.clear();
        bufferOffset = at + static_cast<std::int64_t>(got);
        bufferNext = 0;
        return done + got;
      }
      buffer.resize(kCursorBufferSize);
      const std::size_t got = ReadAt(file, at, buffer.data(), buffer.size());
      // Shrunk to what arrived, so the buffer's size marks where valid bytes end.
      buffer.resize(got);
      bufferOffset = at;
      bufferNext = 0;
      if (got == 0) break;
    }
    const std::size_t count =
        std::min(length - done, buffer.size() - bufferNext);
    std::memcpy(bytes + done, buffer.data() + bufferNext, count);
    bufferNext += count;
    done += count;
  }
  return done;
}

void FileCursor::Seek(std::int64_t offset) {
  // A target inside the buffer, its end included, only moves the index; at the end the next read
  // refills. Other targets are accepted unchecked, and ReadAt gives zero bytes for those outside
  // the window.
  if (offset >= bufferOffset &&
      offset <= bufferOffset + static_cast<std::int64_t>(buffer.size())) {
    bufferNext = static_cast<std::size_t>(offset - bufferOffset);
    return;
  }
  buffer.clear();
  bufferOffset = offset;
  bufferNext = 0;
}

namespace {

// The stride of a width x height image, once checked as MakeCheckedImage
// says.
std::int32_t CheckedStride(const ImageFile& file, std::int64_t width,
                           std::int64_t height) {
  const std::int64_t maxBlock =
      std::min(file.maxBlockBytes, kMaxPixelBlockBytes);
  // Bounding both sides first keeps the stride arithmetic small.
  if (width < 1 || height < 1 || width > maxBlock || height > maxBlock) {
    throw GDIPException(kValueOverflow);
  }
  const std::int64_t stride = PaddedStride(width);
  // Dividing avoids a product that could overflow: with a limit of 1000 and a stride of 300, three
  // rows pass and four are refused.
  if (stride > maxBlock || height > maxBlock / stride) {
    throw GDIPException(kValueOverflow);
  }
  return static_cast<std::int32_t>(stride);
}

}  // namespace

void CheckImageSize(const ImageFile& file, std::int64_t width,
                    std::int64_t height) {
  CheckedStride(file, width, height);
}

ImageDescriptor MakeCheckedImage(const ImageFile& file, std::int64_t width,
                                 std::int64_t height) {
  // Must come first: it refuses bad sizes before the narrowing casts and the allocation.
  CheckedStride(file, width, height);
  return MakeImageDescriptor(static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height));
}

// When `fresh` comes back false the block is a reused one, so the caller must not count on its
// contents and has to write each pixel itself.
ImageDescriptor MakeCheckedImageToOverwrite(const ImageFile& file,
                                            std::int64_t width,
                                            std::int64_t height, bool& fresh) {
  const std::int32_t stride = CheckedStride(file, width, height);
  PixelBlock spare =
      file.memory != nullptr
          ? TakeSpareImage(*file.memory, static_cast<std::size_t>(stride) *
                                             static_cast<std::size_t>(height))
          : nullptr;
  // Settled before the move below, which leaves `spare` empty.
  fresh = spare == nullptr;
  if (fresh) {
    return MakeImageDescriptor(static_cast<std::int32_t>(width),
                               static_cast<std::int32_t>(height));
  }
  ImageDescriptor image;
  image.data = std::move(spare);
  image.width = static_cast<std::int32_t>(width);
  image.height = static_cast<std::int32_t>(height);
  image.stride = stride;
  return image;
}

}  // namespace tarvex
