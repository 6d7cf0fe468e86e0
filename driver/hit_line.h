// One line of the hit list, formatted without a stream.
#pragma once

#include <string>

#include "search/found_item.h"

namespace tarvex {

// Appends "X: <x>, Y: <y>, accuracy: <accuracy>" and a line end to `text`,
// the numbers exactly as a stream in its default format writes them
// (integers in decimal, the score in the general notation with six
// significant digits).
void AppendHitLine(std::string& text, const FoundItem& hit);

}  // namespace tarvex
