#include "search/strict_scan.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>

namespace tarvex::fast_scan {
namespace {

// Whether m matched of c compared reaches `accuracy`, computed as the plain
// scan computes the score.
bool Reaches(std::int32_t matched, std::int32_t compared, double accuracy) {
  return static_cast<double>(matched) / static_cast<double>(compared) * 100 >=
         accuracy;
}

}  // namespace

StrictScan MakeStrictScan(const SearchQuery& query,
                          const ChannelWindows& windows) {
  const ImageDescriptor& pattern = *query.pattern;
  const int width = pattern.width, height = pattern.height;
  const std::uint8_t* const mask = query.comparedPixels;
  const auto compared = [&](int i, int j) {
    return mask == nullptr ||
           mask[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(i)] != 0;
  };
  StrictScan scan;
  scan.patternWidth = width;

  // The most common colour of the compared pixels.
  std::map<std::array<std::uint8_t, 3>, std::int64_t> colourCounts;
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      if (!compared(i, j)) continue;
      const std::uint8_t* p = pattern.Pixel(i, j);
      ++colourCounts[{p[0], p[1], p[2]}];
    }
  }
  std::array<std::uint8_t, 3> common{};
  std::int64_t most = 0;
  for (const auto& [colour, count] : colourCounts) {
    if (count > most) {
      most = count;
      common = colour;
    }
  }
  for (const bool ofCommonColour : {false, true}) {
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        if (!compared(i, j)) continue;
        const std::uint8_t* p = pattern.Pixel(i, j);
        if ((p[0] == common[0] && p[1] == common[1] && p[2] == common[2]) !=
            ofCommonColour) {
          continue;
        }
        StrictPixel pixel;
        pixel.column = i;
        pixel.row = j;
        for (int channel = 0; channel < 3; ++channel) {
          pixel.low[channel] = windows.low[p[channel]];
          pixel.span[channel] = windows.span[p[channel]];
        }
        scan.pixels.push_back(pixel);
      }
    }
  }

  const std::size_t stride = static_cast<std::size_t>(width) + 1;
  scan.comparedUpTo.assign((static_cast<std::size_t>(height) + 1) * stride, 0);
  for (int j = 0; j < height; ++j) {
    std::int32_t inRow = 0;
    for (int columns = 0; columns <= width; ++columns) {
      if (columns > 0 && compared(columns - 1, j)) ++inRow;
      scan.comparedUpTo[(static_cast<std::size_t>(j) + 1) * stride +
                        static_cast<std::size_t>(columns)] =
          scan.comparedUpTo[static_cast<std::size_t>(j) * stride +
                            static_cast<std::size_t>(columns)] +
          inRow;
    }
  }

  const std::int32_t all = static_cast<std::int32_t>(scan.pixels.size());
  scan.leastMatched.resize(static_cast<std::size_t>(all) + 1);
  scan.leastMatched[0] = 1;
  for (std::int32_t c = 1; c <= all; ++c) {
    // Near accuracy * c / 100, then settled by the score's own rounding:
    // whether m reaches it only grows with m.
    const double estimate =
        std::clamp(query.accuracy * c / 100, 0.0, static_cast<double>(c));
    std::int32_t m = static_cast<std::int32_t>(estimate);
    while (m > 0 && Reaches(m - 1, c, query.accuracy)) --m;
    while (m <= c && !Reaches(m, c, query.accuracy)) ++m;
    scan.leastMatched[static_cast<std::size_t>(c)] = m;
  }
  return scan;
}

}  // namespace tarvex::fast_scan
