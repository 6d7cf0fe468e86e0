// One hit of the search: the screen position of the pattern's top-left corner
// and the hit's score in percent, unrounded.
#pragma once

#include <cstdint>

namespace tarvex {

struct FoundItem {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double accuracy = 0;

  bool operator==(const FoundItem&) const = default;
};

}  // namespace tarvex
