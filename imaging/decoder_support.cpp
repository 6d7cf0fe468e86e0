#include <limits>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {

ImageDescriptor MakeCheckedImage(std::int64_t width, std::int64_t height) {
  constexpr std::int64_t kMaxBlock = std::numeric_limits<std::int32_t>::max();
  if (width < 1 || height < 1 || width > kMaxBlock || height > kMaxBlock) {
    throw GDIPException(kValueOverflow);
  }
  const std::int64_t stride = PaddedStride(width);
  if (stride > kMaxBlock || height > kMaxBlock / stride) {
    throw GDIPException(kValueOverflow);
  }
  return MakeImageDescriptor(static_cast<std::int32_t>(width),
                             static_cast<std::int32_t>(height));
}

}  // namespace tarvex
