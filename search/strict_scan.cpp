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
bool Reaches(std::int64_t matched, std::int64_t compared, double accuracy) {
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

  // The fewest matched pixels that reach the accuracy, from near
  // accuracy * count / 100, settled by the score's own rounding: whether m
  // reaches it only grows with m.
  const std::int64_t all = static_cast<std::int64_t>(scan.pixels.size());
  if (all > 0) {
    std::int64_t m = static_cast<std::int64_t>(
        std::clamp(query.accuracy * static_cast<double>(all) / 100, 0.0,
                   static_cast<double>(all)));
    while (m > 0 && Reaches(m - 1, all, query.accuracy)) --m;
    while (m <= all && !Reaches(m, all, query.accuracy)) ++m;
    scan.allowedFailures = all - m;
  }
  return scan;
}

}  // namespace tarvex::fast_scan
