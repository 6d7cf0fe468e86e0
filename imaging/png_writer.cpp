/*
 * Turns BGR rows into an RGB file on disk with libpng. The public function opens the file, keeps
 * libpng's two structures in a guard object and passes a table of row pointers to a helper. A
 * libpng failure jumps back into that helper, which returns false, and only then is it thrown as
 * an exception.
 */
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "imaging/image_writers.h"

namespace tarvex {
namespace {

// libpng's failures end in a longjmp back to the writer, with the reason
// kept here; its default handlers would print to standard error.
struct PngWriteState {
  std::FILE* file;
  png_structp png = nullptr;
  png_infop info = nullptr;
  char reason[200] = "PNG write failed";
};

// libpng requires that this handler never return, hence the jump. The message is copied first, cut
// to 199 characters.
void OnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngWriteState*>(png_get_error_ptr(png));
  std::snprintf(state->reason, sizeof state->reason, "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// libpng keeps the address of state for OnError, so the object must stay where it was built and
// cannot be copied.
struct PngWriter {
  explicit PngWriter(std::FILE* file) : state{file} {
    state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError,
                                        OnWarning);
    if (state.png != nullptr) state.info = png_create_info_struct(state.png);
    if (state.png == nullptr || state.info == nullptr) throw std::bad_alloc();
  }
  ~PngWriter() { png_destroy_write_struct(&state.png, &state.info); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  PngWriteState state;
};

// Writes BGR rows; false when libpng failed.
bool WriteRows(PngWriteState& state, int width, int height, png_bytepp rows) {
  // Gives 0 on the direct pass and 1 when OnError jumps here. The jump runs no destructors, so
  // create no object that needs one below.
  if (setjmp(png_jmpbuf(state.png))) return false;
  png_init_io(state.png, state.file);
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(state.png, 3);
  png_write_info(state.png, state.info);
  png_set_bgr(state.png);
  png_write_image(state.png, rows);
  png_write_end(state.png, state.info);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void WritePngFile(const std::string& path, const ImageDescriptor& image) {
  std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    // libpng only reads the rows it is given.
    rows[static_cast<std::size_t>(y)] =
        const_cast<png_bytep>(image.Pixel(0, y));
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  // Cleared so that a nonzero value after a failure comes from the writing; at zero, libpng's own
  // reason is reported.
  errno = 0;
  PngWriter writer(file.get());
  if (!WriteRows(writer.state, image.width, image.height, rows.data())) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : writer.state.reason);
  }
  if (std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : "PNG write failed");
  }
  // Released first so that the guard does not close the file again; a delayed write error may
  // first show here.
  if (std::fclose(file.release()) != 0) {
    throw std::runtime_error(std::strerror(errno));
  }
}

}  // namespace tarvex
