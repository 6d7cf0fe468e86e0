// JPEG through libjpeg-turbo's libjpeg interface, which reads every sampling
// factor, decoded straight to BGR rows of the record. A warning (such as a
// premature end of data, which libjpeg would fill with grey) fails the load:
// a damaged image must not be searched. The decoder's working memory is
// bounded by what the file can hold, so a small file that declares a huge
// progressive image fails instead of allocating gigabytes.
// clang-format off
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

// Progressive files with more scans than this are refused (libjpeg-turbo's
// own limit for such files), so that a small file cannot keep it busy.
constexpr int kMaxScans = 500;
constexpr std::size_t kSourceChunk = std::size_t{64} << 10;
// Working memory allowed besides what the file's size accounts for.
constexpr long kBaseMemory = 16L << 20;
// Each 8 x 8 block takes at least one bit of the file and at most 128 bytes
// of coefficients: 1024 bytes of memory a byte of file cover any real image.
constexpr long kMemoryPerFileByte = 1024;

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (level -1) are damaged data: they end the decoding too.
void OnMessage(j_common_ptr info, int level) {
  if (level < 0) OnError(info);
}

void OnProgress(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->is_decompressor &&
      decompress->input_scan_number > kMaxScans) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "too many scans");
    std::longjmp(errors->jump, 1);
  }
}

// The file, in chunks, as libjpeg's data source.
struct JpegSource {
  jpeg_source_mgr manager;
  FileCursor* cursor;
  std::uint8_t* chunk;
  bool readFailed = false;
};

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  std::size_t got = 0;
  try {
    got = source->cursor->Read(source->chunk, kSourceChunk);
  } catch (...) {  // nothing may be thrown through libjpeg
    source->readFailed = true;
  }
  if (got == 0) {
    // The end of the file before the image's end: a warning, which fails.
    WARNMS(info, JWRN_JPEG_EOF);
    static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
    source->manager.next_input_byte = kEndOfImage;
    source->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  source->manager.next_input_byte = source->chunk;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<JpegSource*>(info->src);
  if (count <= 0) return;
  if (static_cast<std::size_t>(count) <= source->manager.bytes_in_buffer) {
    source->manager.next_input_byte += count;
    source->manager.bytes_in_buffer -= static_cast<std::size_t>(count);
    return;
  }
  const std::int64_t beyond =
      count - static_cast<std::int64_t>(source->manager.bytes_in_buffer);
  source->cursor->Seek(source->cursor->Offset() + beyond);
  source->manager.bytes_in_buffer = 0;
}

// What the decoding needs from the frame of DecodeJpeg, kept apart so that
// the functions below that longjmp have nothing to destroy.
struct JpegDecoding {
  jpeg_decompress_struct info;
  JpegErrors errors;
  JpegSource source;
  jpeg_progress_mgr progress;
};

// Reads the header and sets the output up; false on failure.
bool ReadHeader(JpegDecoding& jpeg, long memoryLimit, bool& cmyk) {
  if (setjmp(jpeg.errors.jump)) return false;
  jpeg_create_decompress(&jpeg.info);
  jpeg.info.mem->max_memory_to_use = memoryLimit;
  jpeg.info.src = &jpeg.source.manager;
  jpeg.progress.progress_monitor = OnProgress;
  jpeg.info.progress = &jpeg.progress;
  jpeg_read_header(&jpeg.info, TRUE);
  cmyk = jpeg.info.jpeg_color_space == JCS_CMYK ||
         jpeg.info.jpeg_color_space == JCS_YCCK;
  jpeg.info.out_color_space = JCS_EXT_BGR;
  if (!cmyk) jpeg_calc_output_dimensions(&jpeg.info);
  return true;
}

bool ReadRows(JpegDecoding& jpeg, std::uint8_t** rows) {
  if (setjmp(jpeg.errors.jump)) return false;
  jpeg_start_decompress(&jpeg.info);
  while (jpeg.info.output_scanline < jpeg.info.output_height) {
    jpeg_read_scanlines(&jpeg.info, rows + jpeg.info.output_scanline,
                        jpeg.info.output_height - jpeg.info.output_scanline);
  }
  jpeg_finish_decompress(&jpeg.info);
  return true;
}

struct JpegDestroyer {
  JpegDecoding* jpeg;
  ~JpegDestroyer() { jpeg_destroy_decompress(&jpeg->info); }
};

// Unsupported variants (12-bit, lossless, other processes) are told from
// damaged data only by their message.
GdipStatus StatusFor(const JpegDecoding& jpeg) {
  if (jpeg.source.readFailed) return kGenericError;
  return std::strstr(jpeg.errors.message, "nsupported") != nullptr
             ? kNotImplemented
             : kGenericError;
}

}  // namespace

ImageDescriptor DecodeJpeg(const ImageFile& file) {
  FileCursor cursor(file);
  std::vector<std::uint8_t> chunk(kSourceChunk);
  JpegDecoding jpeg{};
  jpeg.info.err = jpeg_std_error(&jpeg.errors.manager);
  jpeg.errors.manager.error_exit = OnError;
  jpeg.errors.manager.emit_message = OnMessage;
  jpeg.source.manager.init_source = InitSource;
  jpeg.source.manager.fill_input_buffer = FillInputBuffer;
  jpeg.source.manager.skip_input_data = SkipInputData;
  jpeg.source.manager.resync_to_restart = jpeg_resync_to_restart;
  jpeg.source.manager.term_source = TermSource;
  jpeg.source.cursor = &cursor;
  jpeg.source.chunk = chunk.data();
  const JpegDestroyer destroyer{&jpeg};

  const long fileBytes = static_cast<long>(file.size);
  const long memoryLimit = kBaseMemory + kMemoryPerFileByte * fileBytes;
  bool cmyk = false;
  if (!ReadHeader(jpeg, memoryLimit, cmyk))
    throw GDIPException(StatusFor(jpeg));
  if (cmyk) throw GDIPException(kNotImplemented);
  ImageDescriptor image =
      MakeCheckedImage(file, jpeg.info.output_width, jpeg.info.output_height);
  if (jpeg.info.output_components != 3) throw GDIPException(kGenericError);
  std::vector<std::uint8_t*> rows(static_cast<std::size_t>(image.height));
  for (std::int32_t y = 0; y < image.height; ++y) rows[y] = image.Pixel(0, y);
  if (!ReadRows(jpeg, rows.data())) throw GDIPException(StatusFor(jpeg));
  return image;
}

}  // namespace tarvex
