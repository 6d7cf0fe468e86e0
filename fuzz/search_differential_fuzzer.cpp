// The search against itself on small images decoded from the fuzz bytes,
// under the specified or the strict score, with or without a mask:
// every compiled instruction set of the vectorised scan must give the plain
// scan's hits, and the zone search on band tasks the plain scan's bands, with
// its own working memory and with memory kept from earlier inputs.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/search.h"
#include "search/search_memory.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"

namespace {

using tarvex::FoundItem;
using tarvex::ImageDescriptor;
using tarvex::ScanEngine;
using tarvex::Search;
using tarvex::SearchContext;
using tarvex::SearchQuery;

// Reads the fuzz bytes in order; past their end it gives zeros.
struct ByteReader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t next = 0;

  std::uint8_t Byte() { return next < size ? data[next++] : 0; }
  // A value in [0, count).
  int Below(int count) { return Byte() % count; }
};

// Pixels from a palette of four colours, so that candidates match partly;
// the first colour is the one the corner pixel takes most often.
ImageDescriptor ReadImage(ByteReader& bytes, int width, int height,
                          const std::uint8_t palette[4][3]) {
  ImageDescriptor image = tarvex::MakeImageDescriptor(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; x += 4) {
      std::uint8_t choice = bytes.Byte();
      for (int i = x; i < x + 4 && i < width; ++i, choice >>= 2) {
        const std::uint8_t* colour = palette[choice & 3];
        std::uint8_t* pixel = image.Pixel(i, y);
        pixel[0] = colour[0];
        pixel[1] = colour[1];
        pixel[2] = colour[2];
      }
    }
  }
  return image;
}

void ExpectSame(const std::vector<FoundItem>& have,
                const std::vector<FoundItem>& want) {
  if (have != want) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static const bool tableFilled = [] {
    tarvex::BuildToleranceTable(0, 256, 0, 256, tarvex::kMaxColorDeviation);
    return true;
  }();
  static tarvex::WorkerPool pool;
  // Kept from input to input, as a benchmark keeps it from run to run: the
  // planes then hold the last input's rows wherever this one does not write.
  static tarvex::SearchMemory memory;
  (void)tableFilled;

  ByteReader bytes{data, size};
  std::uint8_t palette[4][3];
  for (auto& colour : palette) {
    for (std::uint8_t& channel : colour) channel = bytes.Byte();
  }
  const int screenWidth = 1 + bytes.Below(80);
  const int screenHeight = 1 + bytes.Below(24);
  const int patternWidth = 1 + bytes.Below(20);
  const int patternHeight = 1 + bytes.Below(10);
  const int x1 = bytes.Below(screenWidth + 1);
  const int y1 = bytes.Below(screenHeight + 1);
  const int x2 = x1 + bytes.Below(screenWidth - x1 + 1);
  const int y2 = y1 + bytes.Below(screenHeight - y1 + 1);
  const std::uint8_t accuracyByte = bytes.Byte();
  const double accuracy = accuracyByte > 200
                              ? std::numeric_limits<double>::quiet_NaN()
                              : accuracyByte % 101;
  const int deviation = bytes.Below(tarvex::kMaxColorDeviation + 1);
  const int limit = bytes.Below(6) - 1;  // -1 .. 4
  const int processors = 1 + bytes.Below(9);
  const ImageDescriptor screen =
      ReadImage(bytes, screenWidth, screenHeight, palette);
  const ImageDescriptor pattern =
      ReadImage(bytes, patternWidth, patternHeight, palette);

  // After the images, so that inputs made before the rules keep their
  // meaning: bit 0 the strict score, bit 1 a mask, its bits from the bytes
  // after (zeros past the end leave pixels out).
  const std::uint8_t rules = bytes.Byte();
  std::vector<std::uint8_t> mask;
  if ((rules & 2) != 0) {
    mask.resize(static_cast<std::size_t>(patternWidth * patternHeight));
    std::uint8_t bits = 0;
    for (std::size_t i = 0; i < mask.size(); ++i, bits >>= 1) {
      if (i % 8 == 0) bits = bytes.Byte();
      mask[i] = bits & 1;
    }
  }
  SearchQuery query{&screen,  &pattern, {x1, y1, x2, y2},
                    accuracy, limit,    deviation};
  query.score = (rules & 1) != 0 ? tarvex::ScoreRule::kStrict
                                 : tarvex::ScoreRule::kSpecified;
  query.comparedPixels = mask.empty() ? nullptr : mask.data();
  const std::vector<FoundItem> oneBand =
      Search(query, {.engine = ScanEngine::kReference, .processorCount = 1});
  for (const std::int64_t instructionSet : tarvex::InstructionSets()) {
    ExpectSame(
        Search(query, {.processorCount = 1, .instructionSet = instructionSet}),
        oneBand);
  }
  const std::vector<FoundItem> bands =
      Search(query, {.engine = ScanEngine::kReference,
                     .processorCount = processors,
                     .pool = &pool});
  if (limit <= 0) ExpectSame(bands, oneBand);
  ExpectSame(Search(query, {.processorCount = processors, .pool = &pool}),
             bands);
  ExpectSame(
      Search(query,
             {.processorCount = processors, .pool = &pool, .memory = &memory}),
      bands);
  return 0;
}
