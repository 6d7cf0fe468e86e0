/*
 * Chooses an image format from a path's extension and sends the image to the matching writer. The
 * BMP writer is here in full: it builds a 54-byte header in memory, then writes the rows one by
 * one from the last to the first. Its failures surface as std::runtime_error, and the file is
 * closed on each way out.
 */
#include "imaging/image_writers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace tarvex {
namespace {

// Closes the file when an exception leaves the writer; the result is ignored because an error is
// already on its way.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Appends the low `size` bytes of value, lowest first: 2835 (0x0B13) in 4 bytes becomes 13 0B 00
// 00.
void PutLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value,
                     int size) {
  for (int n = 0; n < size; ++n) {
    bytes.push_back(static_cast<std::uint8_t>(value >> (8 * n)));
  }
}

}  // namespace

std::optional<ImageFileType> ImageFileTypeOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "a.b/c" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return std::nullopt;
  }
  std::string extension = path.substr(dot + 1);
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (extension == "png") return ImageFileType::kPng;
  if (extension == "bmp") return ImageFileType::kBmp;
  if (extension == "jpg" || extension == "jpeg") return ImageFileType::kJpeg;
  return std::nullopt;
}

void WriteImageFile(const std::string& path, const ImageDescriptor& image,
                    ImageFileType type) {
  switch (type) {
    case ImageFileType::kPng:
      return WritePngFile(path, image);
    case ImageFileType::kBmp:
      return WriteBmpFile(path, image);
    case ImageFileType::kJpeg:
      return WriteJpegFile(path, image);
  }
}

void WriteBmpFile(const std::string& path, const ImageDescriptor& image) {
  // Rows bottom-up, blue-green-red, padded to 4 bytes: the pixel record's
  // own byte order.
  const std::uint64_t rowBytes = (std::uint64_t{3} * image.width + 3) / 4 * 4;
  const std::uint64_t pixelBytes =
      rowBytes * static_cast<std::uint64_t>(image.height);
  constexpr std::uint32_t kHeaders = 14 + 40;
  // The header holds sizes in 32 bits. This check comes before fopen, so a refused image leaves an
  // existing file untouched.
  if (pixelBytes + kHeaders > 0xFFFFFFFFu) {
    throw std::runtime_error("image too large for a BMP file");
  }
  std::vector<std::uint8_t> header;
  header.push_back('B');
  header.push_back('M');
  PutLittleEndian(header, static_cast<std::uint32_t>(pixelBytes + kHeaders), 4);
  PutLittleEndian(header, 0, 4);
  // Offset of the first pixel byte, right after both headers.
  PutLittleEndian(header, kHeaders, 4);
  PutLittleEndian(header, 40, 4);  // BITMAPINFOHEADER
  PutLittleEndian(header, static_cast<std::uint32_t>(image.width), 4);
  // A positive height tells readers that the bottom row comes first.
  PutLittleEndian(header, static_cast<std::uint32_t>(image.height), 4);
  PutLittleEndian(header, 1, 2);   // planes
  PutLittleEndian(header, 24, 2);  // bits a pixel
  PutLittleEndian(header, 0, 4);   // no compression
  PutLittleEndian(header, static_cast<std::uint32_t>(pixelBytes), 4);
  PutLittleEndian(header, 2835, 4);  // 72 dots an inch
  PutLittleEndian(header, 2835, 4);
  PutLittleEndian(header, 0, 4);
  PutLittleEndian(header, 0, 4);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  const auto fail = [] {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : "BMP write failed");
  };
  // Cleared so that fail() does not report an error left over from earlier calls.
  errno = 0;
  if (std::fwrite(header.data(), 1, header.size(), file.get()) !=
      header.size()) {
    fail();
  }
  // Starts zeroed, and the copies below cover only the pixels, so the padding stays zero: at width
  // 2, 6 bytes of pixels and 2 of padding.
  std::vector<std::uint8_t> row(rowBytes, 0);
  const std::size_t pixelsOfRow = static_cast<std::size_t>(image.width) * 3;
  for (int y = image.height - 1; y >= 0; --y) {
    std::memcpy(row.data(), image.Pixel(0, y), pixelsOfRow);
    if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size()) {
      fail();
    }
  }
  // Buffered bytes may fail to reach the disk only now, so both results are checked. release()
  // gives up ownership before fclose, or the deleter would close the file a second time.
  if (std::fflush(file.get()) != 0) fail();
  if (std::fclose(file.release()) != 0) fail();
}

}  // namespace tarvex
