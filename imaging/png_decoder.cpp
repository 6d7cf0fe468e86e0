// PNG through libpng's classic interface, with its own transforms to 8-bit
// BGR: palettes and grey expanded, 16-bit samples cut to their high byte,
// alpha dropped, no gamma applied. Rows are decoded straight into the record.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

void ReadFromFile(png_structp png, png_bytep out, png_size_t length) {
  if (static_cast<FileCursor*>(png_get_io_ptr(png))->Read(out, length) <
      length) {
    png_error(png, "truncated");
  }
}

[[noreturn]] void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
// Warnings concern ancillary data, which does not change the pixels we keep.
void OnWarning(png_structp, png_const_charp) {}

struct PngReader {
  PngReader() {
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError,
                                 OnWarning);
    if (png != nullptr) info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr) throw std::bad_alloc();
  }
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// The two steps below run under setjmp; libpng's errors longjmp back into
// them, so they hold no object with a destructor.

// The pixel format as the file stores it, before any transformation.
struct StoredFormat {
  int bitDepth = 8;
  int colorType = 0;
  bool interlaced = false;
};

// Reads the chunks before the image data: the header's fields as stored.
bool ReadInfo(png_structp png, png_infop info, png_uint_32* width,
              png_uint_32* height, StoredFormat* stored) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  stored->bitDepth = png_get_bit_depth(png, info);
  stored->colorType = png_get_color_type(png, info);
  stored->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  *width = png_get_image_width(png, info);
  *height = png_get_image_height(png, info);
  return true;
}

// Has libpng give 8-bit BGR rows; it allocates its row buffers here.
bool SetBgrRows(png_structp png, png_infop info, const StoredFormat& stored) {
  if (setjmp(png_jmpbuf(png))) return false;
  if (stored.colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (stored.colorType == PNG_COLOR_TYPE_GRAY && stored.bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (stored.bitDepth == 16) png_set_strip_16(png);
  if ((stored.colorType & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  // Also drops the alpha that a palette's transparency expands into.
  png_set_strip_alpha(png);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  return png_get_channels(png, info) == 3 && png_get_bit_depth(png, info) == 8;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Checks the rest of the file through IEND: a damaged file is not an image.
  png_read_end(png, info);
  return true;
}

}  // namespace

ImageDescriptor DecodePng(const ImageFile& file) {
  std::optional<ImageDescriptor> fast = DecodePngFast(file);
  if (fast) return std::move(*fast);
  return DecodePngWithLibpng(file);
}

ImageDescriptor DecodePngWithLibpng(const ImageFile& file) {
  // libpng calls an empty image corrupt, and the row arithmetic below wants
  // sizes that fit.
  CheckPngHeaderSize(file);
  PngReader reader;
  FileCursor cursor(file);
  png_set_read_fn(reader.png, &cursor, ReadFromFile);
  // Size limits are ours (MakeCheckedImage), not libpng's default million.
  png_set_user_limits(reader.png, 0x7fffffff, 0x7fffffff);
  // Bound what ancillary chunks may cost: no image needs more.
  png_set_chunk_malloc_max(reader.png, 8u << 20);
  png_set_chunk_cache_max(reader.png, 1000);
  // A damaged file is no image: benign errors are errors too.
  png_set_benign_errors(reader.png, 0);
  // No ancillary chunk changes the pixels read here (no gamma, colour
  // profile, background or transparency is applied), so they are skipped
  // unread: metadata damaged or out of place does not fail an intact image,
  // and the fast path, which skips them too, agrees with libpng.
  static const png_byte kAncillaryChunks[] =
      "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0"
      "sCAL\0sPLT\0sRGB\0tEXt\0tIME\0tRNS\0zTXt";
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_keep_unknown_chunks(reader.png, PNG_HANDLE_CHUNK_NEVER,
                              kAncillaryChunks, 18);
  // The whole deflate window, whatever the stream's header claims, as
  // libdeflate reads it.
  png_set_option(reader.png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  StoredFormat stored;
  if (!ReadInfo(reader.png, reader.info, &width, &height, &stored)) {
    throw GDIPException(kGenericError);
  }
  // libpng would inflate every byte of data after the rows to check it:
  // a small file of compressed zeros took minutes.
  if (!PngDataWithin(file, PngDataLimit(width, height, stored.bitDepth,
                                        stored.colorType, stored.interlaced))) {
    throw GDIPException(kGenericError, "more image data than the rows need");
  }
  // Both sizes are checked before libpng allocates and zeroes its row
  // buffers, whose pixels it widens to at most 4 bytes (8 from 16-bit
  // channels): a file of a few bytes could otherwise have it allocate
  // gigabytes before the image's check refused it.
  const std::int64_t libpngPixelBytes = stored.bitDepth == 16 ? 8 : 4;
  if (std::int64_t{width} * libpngPixelBytes >
      std::min(file.maxBlockBytes, kMaxPixelBlockBytes)) {
    throw GDIPException(kValueOverflow);
  }
  ImageDescriptor image = MakeCheckedImage(file, width, height);
  if (!SetBgrRows(reader.png, reader.info, stored)) {
    throw GDIPException(kGenericError);
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (std::int32_t y = 0; y < image.height; ++y) rows[y] = image.Pixel(0, y);
  if (!ReadRows(reader.png, reader.info, rows.data())) {
    throw GDIPException(kGenericError);
  }
  return image;
}

}  // namespace tarvex
