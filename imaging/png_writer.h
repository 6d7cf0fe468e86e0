// Writes an image as a PNG file through libpng.
#pragma once

#include <string>

#include "imaging/image_descriptor.h"

namespace tarvex {

// Writes `image` to `path` as 8-bit RGB PNG, replacing what was there.
// Throws std::runtime_error with the system's or libpng's reason when
// writing fails; libpng itself prints nothing.
void WritePngFile(const std::string& path, const ImageDescriptor& image);

}  // namespace tarvex
