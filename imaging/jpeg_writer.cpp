/*
 * Writes an image as an RGB JPEG at quality 95, replacing whatever the path held. The public
 * function checks the size, opens the file and owns the row buffer, then hands them to a helper
 * that feeds libjpeg one converted scanline at a time. libjpeg's errors jump back into that
 * helper, which returns false, and the caller turns that into an exception.
 */
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

// libjpeg's header needs the standard types declared first.
#include <jpeglib.h>

#include "imaging/image_writers.h"

namespace tarvex {
namespace {

// libjpeg's failures end in a longjmp back to the writer, with the reason
// kept here; its default handler would print and exit.
struct JpegErrors {
  // Must stay the first member: OnError casts libjpeg's pointer to it back to the whole
  // JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char reason[JMSG_LENGTH_MAX] = "JPEG write failed";
};

void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->reason);
  std::longjmp(errors->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

struct JpegCompressor {
  JpegCompressor() {
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = OnError;
    errors.manager.emit_message = OnMessage;
  }
  ~JpegCompressor() { jpeg_destroy_compress(&info); }
  JpegCompressor(const JpegCompressor&) = delete;
  JpegCompressor& operator=(const JpegCompressor&) = delete;
  // Zeroed, so that destroying it is harmless even when jpeg_create_compress failed.
  jpeg_compress_struct info{};
  JpegErrors errors;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Compresses `image` into `file`; false when libjpeg failed.
bool Compress(JpegCompressor& jpeg, std::FILE* file,
              const ImageDescriptor& image, std::uint8_t* row) {
  // The jump skips destructors, so this function holds only plain locals; the file, row buffer and
  // compressor belong to the caller.
  if (setjmp(jpeg.errors.jump)) return false;
  jpeg_create_compress(&jpeg.info);
  jpeg_stdio_dest(&jpeg.info, file);
  jpeg.info.image_width = static_cast<JDIMENSION>(image.width);
  jpeg.info.image_height = static_cast<JDIMENSION>(image.height);
  jpeg.info.input_components = 3;
  jpeg.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&jpeg.info);
  jpeg_set_quality(&jpeg.info, 95, TRUE);
  jpeg_start_compress(&jpeg.info, TRUE);
  while (jpeg.info.next_scanline < jpeg.info.image_height) {
    const std::uint8_t* bgr =
        image.Pixel(0, static_cast<int>(jpeg.info.next_scanline));
    for (int x = 0; x < image.width; ++x) {
      row[3 * x] = bgr[3 * x + 2];
      row[3 * x + 1] = bgr[3 * x + 1];
      row[3 * x + 2] = bgr[3 * x];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&jpeg.info, rows, 1);
  }
  jpeg_finish_compress(&jpeg.info);
  return true;
}

}  // namespace

void WriteJpegFile(const std::string& path, const ImageDescriptor& image) {
  // Checked before fopen, whose "wb" would already have emptied an existing file.
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    throw std::runtime_error("image too large for a JPEG file");
  }
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  // Cleared so that an errno from earlier calls is not reported as the cause of a libjpeg failure.
  errno = 0;
  JpegCompressor jpeg;
  if (!Compress(jpeg, file.get(), image, row.data())) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : jpeg.errors.reason);
  }
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : "JPEG write failed");
  }
  // Released first, so the deleter does not close it again; closing here lets a late write error
  // be reported.
  if (std::fclose(file.release()) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
}

}  // namespace tarvex
