/*
 * Collects version texts for the image libraries, bringing packed numbers, separate macros and a
 * banner to one dotted form.
 */
#include "imaging/library_versions.h"

#include <gif_lib.h>
#include <libdeflate.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>

#include <cstdio>
// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

namespace tarvex {
namespace {

#define TARVEX_TEXT(x) #x
// The extra step expands the macro first; TARVEX_TEXT alone would give its name, not its value.
#define TARVEX_VALUE_TEXT(x) TARVEX_TEXT(x)

// "1.2.4" from libwebp's packed 0x010204.
std::string PackedVersion(int packed) {
  return std::to_string((packed >> 16) & 0xff) + "." +
         std::to_string((packed >> 8) & 0xff) + "." +
         std::to_string(packed & 0xff);
}

// libtiff's version text is "LIBTIFF, Version 4.5.0\n" and a copyright.
std::string TiffVersion() {
  const std::string text = TIFFGetVersion();
  const std::size_t start = text.find("Version ");
  if (start == std::string::npos) return "unknown";
  // In the example, "Version " starts at 9, the number at 17 and the newline is at 22, so 5
  // characters are taken: "4.5.0". With no end found, the count is huge and substr stops at the
  // end of the text.
  const std::size_t end = text.find_first_of("\n ", start + 8);
  return text.substr(start + 8, end - start - 8);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ImageLibraryVersions() {
  // The API number holds major and minor in one integer: 62 becomes "6.2", 80 becomes "8.0".
  std::vector<std::pair<std::string, std::string>> versions = {
      {"libpng", png_get_libpng_ver(nullptr)},
#ifdef LIBJPEG_TURBO_VERSION
      {"libjpeg-turbo", TARVEX_VALUE_TEXT(LIBJPEG_TURBO_VERSION)},
#endif
      {"libjpeg API", std::to_string(JPEG_LIB_VERSION / 10) + "." +
                          std::to_string(JPEG_LIB_VERSION % 10)},
      {"giflib", std::to_string(GIFLIB_MAJOR) + "." +
                     std::to_string(GIFLIB_MINOR) + "." +
                     std::to_string(GIFLIB_RELEASE)},
      {"libtiff", TiffVersion()},
      {"libwebp", PackedVersion(WebPGetDecoderVersion())},
      {"libdeflate", LIBDEFLATE_VERSION_STRING},
  };
  return versions;
}

}  // namespace tarvex
