// One hit of the search: the screen position of the pattern's top-left corner
// and the hit's score in percent, unrounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarvex {

struct FoundItem {
  std::int32_t x = 0;
  std::int32_t y = 0;
  double accuracy = 0;

  bool operator==(const FoundItem&) const = default;
};

// The most hits a search holds (256 MiB of them): more end it.
inline constexpr std::size_t kMaxHits = std::size_t{1} << 24;

}  // namespace tarvex
