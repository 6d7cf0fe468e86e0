// Writes an image as a file, in the format its name asks for.
#pragma once

#include <optional>
#include <string>

#include "imaging/image_descriptor.h"

namespace tarvex {

enum class ImageFileType { kPng, kBmp, kJpeg };

// Returns the type that `path`'s extension names (.png, .bmp, .jpg, .jpeg,
// in any case), or nothing for another or none.
std::optional<ImageFileType> ImageFileTypeOf(const std::string& path);

// Writes `image` to `path` as 8-bit RGB PNG, 24-bit BMP or baseline JPEG
// (quality 95), replacing what was there. Throws std::runtime_error with the
// system's or the library's reason when writing fails; the libraries
// themselves print nothing.
void WriteImageFile(const std::string& path, const ImageDescriptor& image,
                    ImageFileType type);

// The writers by format, as WriteImageFile uses them.
void WritePngFile(const std::string& path, const ImageDescriptor& image);
void WriteBmpFile(const std::string& path, const ImageDescriptor& image);
void WriteJpegFile(const std::string& path, const ImageDescriptor& image);

}  // namespace tarvex
