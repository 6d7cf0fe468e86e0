// The PNG fast path against libpng on the same bytes: whatever the fast
// path decodes, libpng must decode to the same record, byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"
#include "imaging/load_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // Only inputs that start like a PNG file reach either decoder.
  static const std::uint8_t kSignature[8] = {0x89, 'P',  'N',  'G',
                                             '\r', '\n', 0x1a, '\n'};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return 0;
  try {
    const tarvex::FileDescriptor file = tarvex::MemoryFile(data, size);
    const tarvex::ImageFile image{
        file.value, 0, static_cast<std::int64_t>(size), std::int64_t{64} << 20};
    std::optional<tarvex::ImageDescriptor> fast = tarvex::DecodePngFast(image);
    if (!fast) return 0;
    tarvex::ImageDescriptor reference;
    try {
      reference = tarvex::DecodePngWithLibpng(image);
    } catch (const tarvex::GDIPException&) {
      std::abort();  // the fast path accepted what libpng refuses
    }
    const auto differs = [&reference](const tarvex::ImageDescriptor& other) {
      return reference.width != other.width ||
             reference.height != other.height ||
             reference.stride != other.stride ||
             std::memcmp(reference.data.get(), other.data.get(),
                         static_cast<std::size_t>(reference.height) *
                             static_cast<std::size_t>(reference.stride)) != 0;
    };
    if (differs(*fast)) std::abort();
    // Again with memory kept from the earlier inputs, as a benchmark keeps
    // it from run to run: blocks that hold an earlier image's bytes must
    // make no difference.
    static tarvex::LoadMemory kept;
    tarvex::ImageFile withKept = image;
    withKept.memory = &kept;
    std::optional<tarvex::ImageDescriptor> again =
        tarvex::DecodePngFast(withKept);
    if (!again || differs(*again)) std::abort();
    tarvex::GiveBack(kept, std::move(*again));
  } catch (const tarvex::GDIPException&) {
    // Both paths may refuse a file; what the fast path throws is checked by
    // the loader's own tests.
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
