// WebP through libwebp, decoded straight to BGR rows at the record's stride;
// alpha is dropped. Animated files are not read.
#include <webp/decode.h>

#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

// Enough for every header that says the image's size and features.
constexpr std::size_t kHeaderBytes = 4096;
constexpr std::size_t kChunkBytes = std::size_t{64} << 10;

struct IncrementalDecoder {
  explicit IncrementalDecoder(WebPDecoderConfig& config)
      : decoder(WebPIDecode(nullptr, 0, &config)) {
    if (decoder == nullptr) throw std::bad_alloc();
  }
  ~IncrementalDecoder() { WebPIDelete(decoder); }
  IncrementalDecoder(const IncrementalDecoder&) = delete;
  IncrementalDecoder& operator=(const IncrementalDecoder&) = delete;
  WebPIDecoder* decoder;
};

}  // namespace

ImageDescriptor DecodeWebp(const ImageFile& file) {
  std::vector<std::uint8_t> chunk(kHeaderBytes);
  chunk.resize(ReadAt(file, 0, chunk.data(), chunk.size()));
  // The RIFF header says how long the file is: a shorter one was cut.
  if (chunk.size() < 12) throw GDIPException(kGenericError);
  const std::int64_t riffSize =
      std::int64_t{chunk[4]} | std::int64_t{chunk[5]} << 8 |
      std::int64_t{chunk[6]} << 16 | std::int64_t{chunk[7]} << 24;
  if (file.size < riffSize + 8) throw GDIPException(kGenericError);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) throw GDIPException(kGenericError);
  const VP8StatusCode status =
      WebPGetFeatures(chunk.data(), chunk.size(), &config.input);
  if (status == VP8_STATUS_UNSUPPORTED_FEATURE) {
    throw GDIPException(kNotImplemented);
  }
  if (status != VP8_STATUS_OK) throw GDIPException(kGenericError);
  if (config.input.has_animation) throw GDIPException(kNotImplemented);
  ImageDescriptor image =
      MakeCheckedImage(file, config.input.width, config.input.height);

  // Decoded straight into the record, from pieces of the file.
  config.output.colorspace = MODE_BGR;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.data.get();
  config.output.u.RGBA.stride = image.stride;
  config.output.u.RGBA.size = static_cast<std::size_t>(image.height) *
                              static_cast<std::size_t>(image.stride);
  IncrementalDecoder decoder(config);
  std::int64_t offset = 0;
  for (;;) {
    chunk.resize(kChunkBytes);
    const std::size_t got = ReadAt(file, offset, chunk.data(), chunk.size());
    if (got == 0) throw GDIPException(kGenericError);  // ends too early
    offset += static_cast<std::int64_t>(got);
    const VP8StatusCode appended =
        WebPIAppend(decoder.decoder, chunk.data(), got);
    if (appended == VP8_STATUS_OK) return image;
    if (appended == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (appended != VP8_STATUS_SUSPENDED) throw GDIPException(kGenericError);
  }
}

}  // namespace tarvex
