// TIFF through libtiff: the first page; 16-bit RGB and grey strips read
// directly, every other photometric interpretation libtiff can render through
// its RGBA interface. Rows are kept in stored order (no
// orientation tag applied) and alpha is dropped without premultiplying.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

// libtiff reads through a cursor that it moves itself.
struct TiffSource {
  ImageFile file;
  std::uint64_t offset = 0;
};

tmsize_t ReadFromFile(thandle_t handle, void* out, tmsize_t length) {
  auto* source = static_cast<TiffSource*>(handle);
  if (length <= 0 ||
      source->offset >= static_cast<std::uint64_t>(source->file.size)) {
    return 0;
  }
  const std::size_t got =
      ReadAt(source->file, static_cast<std::int64_t>(source->offset), out,
             static_cast<std::size_t>(length));
  source->offset += got;
  return static_cast<tmsize_t>(got);
}
constexpr std::uint16_t kMaxSamplesPerPixel = 8;

tmsize_t RefuseWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekInFile(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<TiffSource*>(handle);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = source->offset;
  if (whence == SEEK_END) base = static_cast<std::uint64_t>(source->file.size);
  source->offset = base + offset;
  return source->offset;
}
int CloseFile(thandle_t) { return 0; }
toff_t SizeOfFile(thandle_t handle) {
  return static_cast<toff_t>(static_cast<TiffSource*>(handle)->file.size);
}
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

// libtiff's messages would go to standard error; the code says enough.
int Silence(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffReader {
  explicit TiffReader(TiffSource* source) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, Silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, Silence, nullptr);
    // No single buffer of libtiff's own may exceed the largest record the
    // call accepts (twice it, for strips of more samples than we keep).
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<std::int64_t>(
                     std::int64_t{1} << 31, 2 * source->file.maxBlockBytes)));
    tiff = TIFFClientOpenExt("image", "rm", source, ReadFromFile, RefuseWrite,
                             SeekInFile, CloseFile, SizeOfFile, NoMap, NoUnmap,
                             options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) throw GDIPException(kGenericError);
  }
  ~TiffReader() { TIFFClose(tiff); }
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;
  TIFF* tiff;
};

// libtiff's RGBA interface rounds 16-bit samples to 8 bits; our rule keeps
// their high byte. Reads stripped, interleaved 16-bit RGB or grey (with any
// extra samples after the colours) row by row into `image`; returns false,
// having read nothing, for every other layout.
bool ReadSixteenBitStrips(TIFF* tiff, ImageDescriptor& image) {
  std::uint16_t bits = 0, samples = 0, planar = 0, photometric = 0;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
  const bool rgb = photometric == PHOTOMETRIC_RGB && samples >= 3;
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK && samples >= 1;
  if (bits != 16 || planar != PLANARCONFIG_CONTIG || !(rgb || grey) ||
      TIFFIsTiled(tiff)) {
    return false;
  }
  // Colour, alpha and a few extra samples at most: a line of thousands of
  // samples a pixel would cost memory out of all proportion to the image.
  if (samples > kMaxSamplesPerPixel) throw GDIPException(kNotImplemented);
  const std::size_t lineSamples =
      static_cast<std::size_t>(image.width) * samples;
  if (static_cast<std::size_t>(TIFFScanlineSize64(tiff)) < lineSamples * 2) {
    throw GDIPException(kGenericError);
  }
  std::vector<std::uint16_t> line(
      static_cast<std::size_t>(TIFFScanlineSize64(tiff) + 1) / 2);
  for (std::int32_t y = 0; y < image.height; ++y) {
    if (TIFFReadScanline(tiff, line.data(), static_cast<std::uint32_t>(y), 0) <
        0) {
      throw GDIPException(kGenericError);
    }
    std::uint8_t* out = image.Pixel(0, y);
    for (std::size_t x = 0; x < static_cast<std::size_t>(image.width);
         ++x, out += 3) {
      const std::uint16_t* pixel = line.data() + x * samples;
      out[0] = static_cast<std::uint8_t>(pixel[rgb ? 2 : 0] >> 8);
      out[1] = static_cast<std::uint8_t>(pixel[rgb ? 1 : 0] >> 8);
      out[2] = static_cast<std::uint8_t>(pixel[0] >> 8);
    }
  }
  return true;
}

}  // namespace

ImageDescriptor DecodeTiff(const ImageFile& file) {
  TiffSource source{file};
  TiffReader reader(&source);
  TIFF* tiff = reader.tiff;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    throw GDIPException(kGenericError);
  }
  ImageDescriptor image = MakeCheckedImage(file, width, height);

  // Marking unassociated alpha as unspecified makes the RGBA interface skip
  // it instead of premultiplying the colours by it.
  std::uint16_t extraCount = 0;
  std::uint16_t* extraKinds = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds) &&
      extraCount > 0) {
    std::vector<std::uint16_t> kinds(extraKinds, extraKinds + extraCount);
    std::replace(kinds.begin(), kinds.end(),
                 static_cast<std::uint16_t>(EXTRASAMPLE_UNASSALPHA),
                 static_cast<std::uint16_t>(EXTRASAMPLE_UNSPECIFIED));
    std::replace(kinds.begin(), kinds.end(),
                 static_cast<std::uint16_t>(EXTRASAMPLE_ASSOCALPHA),
                 static_cast<std::uint16_t>(EXTRASAMPLE_UNSPECIFIED));
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, extraCount, kinds.data());
  }

  if (ReadSixteenBitStrips(tiff, image)) return image;

  char message[1024] = {};
  if (!TIFFRGBAImageOK(tiff, message)) throw GDIPException(kNotImplemented);

  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
  // Not zero-filled: memory is only used as far as strips are decoded.
  const std::unique_ptr<std::uint32_t[]> raster(
      new std::uint32_t[static_cast<std::size_t>(width) * height]);
  // Asking for the file's own orientation keeps the stored row order.
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.get(), orientation,
                                 1)) {
    throw GDIPException(kGenericError);
  }
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint32_t* in =
        raster.get() + static_cast<std::size_t>(y) * width;
    std::uint8_t* out = image.Pixel(0, y);
    for (std::int32_t x = 0; x < image.width; ++x, out += 3) {
      out[0] = static_cast<std::uint8_t>(TIFFGetB(in[x]));
      out[1] = static_cast<std::uint8_t>(TIFFGetG(in[x]));
      out[2] = static_cast<std::uint8_t>(TIFFGetR(in[x]));
    }
  }
  return image;
}

}  // namespace tarvex
