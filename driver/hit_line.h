// One line of the hit list, formatted without a stream.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "search/search.h"

namespace tarvex {

// Appends "X: <x>, Y: <y>, accuracy: <accuracy>" and a line end to `text`,
// the numbers exactly as a stream in its default format writes them
// (integers in decimal, the score in the general notation with six
// significant digits).
void AppendHitLine(std::string& text, const FoundItem& hit);

// Scores already formatted, by their bits. A long hit list repeats few
// distinct scores (8,538 among 376,024 hits on the example desktop at
// deviation 20), and formatting a score costs most of a line's time.
struct ScoreTexts {
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[23];
  };
  std::vector<Slot> slots = std::vector<Slot>(4096);
};

// AppendHitLine, taking the score's text from `scores` when it is there and
// keeping it there otherwise; the line is the same.
void AppendHitLine(std::string& text, const FoundItem& hit, ScoreTexts& scores);

}  // namespace tarvex
