/*
 * Turns a path or a block of bytes into an image. Both routes wrap their input in an ImageFile
 * over an open descriptor and pass it to DecodeFile, which picks the decoder. A path is vetted by
 * type and size first, and system errors on the way become GDIPException codes with the system's
 * text as the reason.
 */
#include "imaging/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "imaging/decoders.h"

namespace tarvex {
namespace {

// Larger files cannot hold an image the record can address in any format we
// read, so they are refused before being read.
constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 32;

// A path that cannot be resolved, be it too long or a loop of links, counts as not found.
GdipStatus StatusForOpenError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kFileNotFound;
    case EACCES:
    case EPERM:
      return kAccessDenied;
    default:
      return kGenericError;
  }
}

[[noreturn]] void ThrowOpenError(int error) {
  throw GDIPException(StatusForOpenError(error), std::strerror(error));
}

void RefuseIfNotRegular(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) {
    throw GDIPException(kInvalidParameter, S_ISDIR(status.st_mode)
                                               ? "a folder, not a file"
                                               : "not a regular file");
  }
}

bool StartsWith(const std::uint8_t* head, std::size_t size,
                const char* signature, std::size_t length) {
  // The length is passed in because some signatures contain zero bytes, where strlen would stop
  // early. Checking size first keeps a short file from being compared with bytes of head that were
  // never filled.
  return size >= length && std::memcmp(head, signature, length) == 0;
}

// Chooses the decoder by the file's first bytes, before anything else is
// read.
ImageDescriptor DecodeFile(const ImageFile& file) {
  // Twelve bytes cover the longest test: RIFF, a four-byte size, then WEBP at offset 8.
  std::uint8_t head[12];
  const std::size_t size = ReadAt(file, 0, head, sizeof head);
  if (StartsWith(head, size, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(file);
  if (StartsWith(head, size, "\xff\xd8\xff", 3)) return DecodeJpeg(file);
  if (StartsWith(head, size, "BM", 2)) return DecodeBmp(file);
  if (StartsWith(head, size, "GIF87a", 6) ||
      StartsWith(head, size, "GIF89a", 6)) {
    return DecodeGif(file);
  }
  // Both byte orders are accepted, and '+' in place of '*' marks BigTIFF.
  if (StartsWith(head, size, "II*\0", 4) ||
      StartsWith(head, size, "MM\0*", 4) ||
      StartsWith(head, size, "II+\0", 4) ||
      StartsWith(head, size, "MM\0+", 4)) {
    return DecodeTiff(file);
  }
  if (StartsWith(head, size, "RIFF", 4) && size >= 12 &&
      std::memcmp(head + 8, "WEBP", 4) == 0) {
    return DecodeWebp(file);
  }
  // ICO (type 1) and CUR (type 2) with at least one image.
  if (size >= 6 && head[0] == 0 && head[1] == 0 &&
      (head[2] == 1 || head[2] == 2) && head[3] == 0 &&
      (head[4] != 0 || head[5] != 0)) {
    return DecodeIcon(file);
  }
  throw GDIPException(kUnknownImageFormat);
}

}  // namespace

ImageDescriptor DecodeImage(const unsigned char* bytes, std::size_t size,
                            std::int64_t maxBlockBytes) {
  // Must stay in scope until DecodeFile returns, since the ImageFile is given only the
  // descriptor's number.
  const FileDescriptor file = MemoryFile(bytes, size);
  return DecodeFile(
      ImageFile{file.value, 0, static_cast<std::int64_t>(size), maxBlockBytes});
}

namespace {

ImageDescriptor LoadFile(const std::string& path, LoadMemory* memory) {
  // stat first: opening a FIFO could block and a folder opens without error.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) ThrowOpenError(errno);
  RefuseIfNotRegular(status);
  // The path may come to name something else after the stat. O_NONBLOCK keeps the open from
  // waiting on a FIFO put there meanwhile, and the fstat below judges the object really opened.
  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.value < 0) ThrowOpenError(errno);
  if (fstat(file.value, &status) != 0) ThrowOpenError(errno);
  RefuseIfNotRegular(status);
  // A file of exactly 4 GiB still passes.
  if (status.st_size > kMaxFileSize) {
    throw GDIPException(kValueOverflow, "larger than 4 GiB");
  }
  return DecodeFile(
      ImageFile{file.value, 0, status.st_size, kMaxPixelBlockBytes, memory});
}

}  // namespace

ImageDescriptor LoadImageDescriptor(std::string path) {
  return LoadFile(path, nullptr);
}

ImageDescriptor LoadImageDescriptor(std::string path, LoadMemory& memory) {
  return LoadFile(path, &memory);
}

}  // namespace tarvex
