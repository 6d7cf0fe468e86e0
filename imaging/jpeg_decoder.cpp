// JPEG through TurboJPEG, decoded straight to BGR rows at the record's stride.
// A warning (such as a premature end of data, which libjpeg fills with grey)
// fails the load: a damaged image must not be searched.
#include <turbojpeg.h>

#include <cstring>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

struct TurboJpegHandle {
  TurboJpegHandle() : handle(tjInitDecompress()) {
    if (handle == nullptr) throw std::bad_alloc();
  }
  ~TurboJpegHandle() { tjDestroy(handle); }
  TurboJpegHandle(const TurboJpegHandle&) = delete;
  TurboJpegHandle& operator=(const TurboJpegHandle&) = delete;
  tjhandle handle;
};

// TurboJPEG tells an unsupported variant (12-bit, lossless, CMYK, unusual
// subsampling) from corrupt data only in its message.
GdipStatus StatusForFailure(tjhandle handle) {
  const char* message = tjGetErrorStr2(handle);
  if (message != nullptr &&
      (std::strstr(message, "nsupported") != nullptr ||
       std::strstr(message, "Could not determine subsampling") != nullptr)) {
    return kNotImplemented;
  }
  return kGenericError;
}

}  // namespace

ImageDescriptor DecodeJpeg(FileBytes file) {
  TurboJpegHandle decoder;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder.handle, file.data(),
                          static_cast<unsigned long>(file.size()), &width,
                          &height, &subsampling, &colorspace) != 0) {
    throw GDIPException(StatusForFailure(decoder.handle));
  }
  // A frame header cut short can leave the size unset.
  if (width <= 0 || height <= 0) throw GDIPException(kGenericError);
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    throw GDIPException(kNotImplemented);
  }
  ImageDescriptor image = MakeCheckedImage(width, height);
  if (tjDecompress2(decoder.handle, file.data(),
                    static_cast<unsigned long>(file.size()), image.data.get(),
                    image.width, image.stride, image.height, TJPF_BGR,
                    TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    throw GDIPException(StatusForFailure(decoder.handle));
  }
  return image;
}

}  // namespace tarvex
