// What the vectorised scan of the strict score derives once a search from the
// pattern, its mask and the accuracy, and its bands share read-only.
#pragma once

#include <cstdint>
#include <vector>

#include "search/screen_planes.h"
#include "search/search_query.h"

namespace tarvex::fast_scan {

// One pattern pixel the strict score compares: its place, and the screen
// values each channel (blue, green, red) accepts, [low, low + span].
struct StrictPixel {
  std::int32_t column = 0;
  std::int32_t row = 0;
  std::uint8_t low[3] = {};
  std::uint8_t span[3] = {};
};

struct StrictScan {
  // Every pixel compared once, in the order the scan compares them. The
  // score does not depend on the order, so pixels not of the pattern's most
  // common colour come first: a candidate over a plain area fails on them
  // soonest.
  std::vector<StrictPixel> pixels;
  // The failing pixels a candidate's score can bear: it compares every
  // pixel of the list, and a hit's matched ones over their count must
  // reach the accuracy as the plain scan computes the score. Below 0 when
  // none can (no pixel compared is never a hit).
  std::int64_t allowedFailures = -1;
};

// Returns the scan's data for `query` (its pattern, mask and accuracy, a
// number) under `windows`, its deviation's. Throws std::bad_alloc.
StrictScan MakeStrictScan(const SearchQuery& query,
                          const ChannelWindows& windows);

}  // namespace tarvex::fast_scan
