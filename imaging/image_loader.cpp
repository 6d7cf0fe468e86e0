#include "imaging/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/decoders.h"

namespace tarvex {
namespace {

// Larger files cannot hold an image the record can address in any format we
// read, so they are refused before being read.
constexpr std::int64_t kMaxFileSize = std::int64_t{1} << 32;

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

struct FileDescriptor {
  explicit FileDescriptor(int descriptor) : value(descriptor) {}
  ~FileDescriptor() {
    if (value >= 0) close(value);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int value;
};

std::vector<std::uint8_t> ReadWholeFile(const std::string& path) {
  // stat first: opening a FIFO could block and a folder opens without error.
  struct stat status;
  if (stat(path.c_str(), &status) != 0) ThrowOpenError(errno);
  if (!S_ISREG(status.st_mode)) {
    throw GDIPException(kInvalidParameter, S_ISDIR(status.st_mode)
                                               ? "a folder, not a file"
                                               : "not a regular file");
  }

  FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.value < 0) ThrowOpenError(errno);
  if (fstat(file.value, &status) != 0) throw GDIPException(kGenericError);
  if (!S_ISREG(status.st_mode)) throw GDIPException(kInvalidParameter);
  if (status.st_size > kMaxFileSize) {
    throw GDIPException(kValueOverflow, "larger than 4 GiB");
  }

  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        read(file.value, bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      throw GDIPException(error == EISDIR ? kInvalidParameter : kGenericError,
                          std::strerror(error));
    }
    if (got == 0) break;  // the file shrank while being read
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

bool StartsWith(FileBytes file, const char* signature, std::size_t length) {
  return file.size() >= length &&
         std::memcmp(file.data(), signature, length) == 0;
}

}  // namespace

ImageDescriptor DecodeImage(const unsigned char* bytes, std::size_t size) {
  const FileBytes file(bytes, size);
  if (StartsWith(file, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(file);
  if (StartsWith(file, "\xff\xd8\xff", 3)) return DecodeJpeg(file);
  if (StartsWith(file, "BM", 2)) return DecodeBmp(file);
  if (StartsWith(file, "GIF87a", 6) || StartsWith(file, "GIF89a", 6)) {
    return DecodeGif(file);
  }
  if (StartsWith(file, "II*\0", 4) || StartsWith(file, "MM\0*", 4) ||
      StartsWith(file, "II+\0", 4) || StartsWith(file, "MM\0+", 4)) {
    return DecodeTiff(file);
  }
  if (file.size() >= 12 && StartsWith(file, "RIFF", 4) &&
      std::memcmp(file.data() + 8, "WEBP", 4) == 0) {
    return DecodeWebp(file);
  }
  throw GDIPException(kUnknownImageFormat);
}

ImageDescriptor LoadImageDescriptor(std::string path) {
  const std::vector<std::uint8_t> bytes = ReadWholeFile(path);
  return DecodeImage(bytes.data(), bytes.size());
}

}  // namespace tarvex
