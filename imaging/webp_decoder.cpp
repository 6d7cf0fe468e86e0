// WebP through libwebp, decoded straight to BGR rows at the record's stride;
// alpha is dropped. Animated files are not read.
#include <webp/decode.h>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {

ImageDescriptor DecodeWebp(FileBytes file) {
  WebPBitstreamFeatures features;
  const VP8StatusCode status =
      WebPGetFeatures(file.data(), file.size(), &features);
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE) {
    throw GDIPException(kNotImplemented);
  }
  if (status != VP8_STATUS_OK) throw GDIPException(kGenericError);
  if (features.has_animation) throw GDIPException(kNotImplemented);
  ImageDescriptor image = MakeCheckedImage(features.width, features.height);
  const std::size_t blockSize = static_cast<std::size_t>(image.height) *
                                static_cast<std::size_t>(image.stride);
  if (WebPDecodeBGRInto(file.data(), file.size(), image.data.get(), blockSize,
                        image.stride) == nullptr) {
    throw GDIPException(kGenericError);
  }
  return image;
}

}  // namespace tarvex
