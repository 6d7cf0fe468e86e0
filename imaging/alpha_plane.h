// The alpha of an image file's pixels, which the pixel record does not keep:
// read apart from the record, only by a caller that asks for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

// Returns the alpha of every pixel of the image at `path`, row by row from
// the top, `width` * `height` bytes: the image's own size, which must be
// the one given (the size its record was decoded at). PNG and WebP give
// their alpha, a PNG palette's transparency and a grey image's alpha
// included, scaled to 8 bits; an image of theirs without alpha, and a JPEG,
// which has none, is opaque (255) everywhere. Other formats are refused.
// Throws std::runtime_error with the reason in words.
std::vector<std::uint8_t> LoadAlphaPlane(const std::string& path, int width,
                                         int height);

}  // namespace tarvex
