// What a search is asked: the images, the zone of candidate positions and
// the rule a hit must meet.
#pragma once

#include <cstdint>

#include "imaging/image_descriptor.h"

namespace tarvex {

// How a candidate is scored.
enum class ScoreRule {
  // Pattern pixels from column 1 on; screen pixels of the pattern's corner
  // colour skipped; a pattern row ends at its first failing pixel.
  kSpecified,
  // Every pattern pixel compared, column 0 and the corner colour included,
  // and every row to its end; a pixel past the screen's edges fails.
  kStrict,
};

// Candidate positions [x1, x2) x [y1, y2) of the screen, in screen pixels:
// the left and top edges are inclusive, the right and bottom ones exclusive.
// A candidate (x, y) places the pattern's top-left corner on screen pixel
// (x, y). The same rectangle names a search zone and a band of its rows.
struct Zone {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;

  bool operator==(const Zone&) const = default;
};

// What a search is asked.
struct SearchQuery {
  const ImageDescriptor* screen = nullptr;
  const ImageDescriptor* pattern = nullptr;  // at least one pixel
  // 0 <= x1 <= x2 <= screen width and 0 <= y1 <= y2 <= screen height.
  Zone zone;
  double accuracy = 80;    // least score in percent; not a number: no hit
  int maxFoundCount = -1;  // above 0: each band scan stops past this many
  int colorDeviation = 0;  // 0..100, the tolerance table's deviation
  ScoreRule score = ScoreRule::kSpecified;
  // One byte per pattern pixel, row by row without padding (width * height):
  // 0 for a pixel never compared. Null compares every pixel the rule does.
  const std::uint8_t* comparedPixels = nullptr;
};

}  // namespace tarvex
