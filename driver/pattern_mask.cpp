/*
 * Makes the mask from the pattern's own alpha plane or from a separate image, reducing either to
 * bytes of 0 and 1. The alpha setting is tested first, so a mask path given beside it is not read.
 */
#include "driver/pattern_mask.h"

#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>

#include "imaging/alpha_plane.h"
#include "imaging/gdip_exception.h"
#include "imaging/image_loader.h"

namespace tarvex {

std::vector<std::uint8_t> PatternMaskFor(const BenchmarkSettings& settings,
                                         const std::string& patternPath,
                                         const ImageDescriptor& pattern) {
  if (settings.maskAlpha) {
    std::vector<std::uint8_t> mask =
        LoadAlphaPlane(patternPath, pattern.width, pattern.height);
    // The threshold itself is included: with 128, alpha 127 becomes 0 and 128 becomes 1.
    for (std::uint8_t& alpha : mask) alpha = alpha >= *settings.maskAlpha;
    return mask;
  }
  if (!settings.maskPath) return {};
  ImageDescriptor image;
  try {
    image = LoadImageDescriptor(*settings.maskPath);
  } catch (const GDIPException& error) {
    // This handler comes before the general one so that `reason` reaches the message.
    throw std::runtime_error(
        std::string("it cannot be loaded: ") + error.what() +
        (error.reason.empty() ? "" : " (" + error.reason + ")"));
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the file, so it passes unchanged; the
    // std::exception handler below would otherwise reword it.
    throw;
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("it cannot be loaded: ") +
                             error.what());
  }
  if (image.width != pattern.width || image.height != pattern.height) {
    throw std::runtime_error("it is " + std::to_string(image.width) + " x " +
                             std::to_string(image.height) + ", the pattern " +
                             std::to_string(pattern.width) + " x " +
                             std::to_string(pattern.height));
  }
  std::vector<std::uint8_t> mask;
  mask.reserve(static_cast<std::size_t>(image.width) *
               static_cast<std::size_t>(image.height));
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.Pixel(x, y);
      // One bright channel is enough: 0, 0, 200 gives 1, while 127, 127, 127 gives 0.
      mask.push_back(pixel[0] >= 128 || pixel[1] >= 128 || pixel[2] >= 128);
    }
  }
  return mask;
}

}  // namespace tarvex
