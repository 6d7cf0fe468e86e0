#include "search/tolerance_table.h"

#include <cmath>

namespace tarvex {

std::uint8_t ToleranceTable[kToleranceTableSize];

namespace {
// Part of the table's state: the deviations a single fill covered whole.
bool completeDeviations[kMaxColorDeviation + 1];
}  // namespace

bool ToleranceTableComplete(int deviation) {
  return deviation >= 0 && deviation <= kMaxColorDeviation &&
         completeDeviations[deviation];
}

ToleranceBounds ToleranceBoundsFor(int deviation) {
  // The product is rounded to a double first, so 100 * 2.55 gives
  // 254.99999999999997 and low(100) is 254.
  const double reach = static_cast<double>(deviation) * 2.55;
  return {static_cast<int>(std::floor(reach)),
          static_cast<int>(std::ceil(reach))};
}

void BuildToleranceTable(int firstScreen, int endScreen, int firstPattern,
                         int endPattern, int highestDeviation) {
  if (highestDeviation < 0) return;
  ToleranceBounds bounds[kMaxColorDeviation + 1];
  for (int k = 0; k <= highestDeviation; ++k) bounds[k] = ToleranceBoundsFor(k);
  for (int s = firstScreen; s < endScreen; ++s) {
    for (int p = firstPattern; p < endPattern; ++p) {
      std::uint8_t* entry = &ToleranceTable[ToleranceIndex(s, p, 0)];
      for (int k = 0; k <= highestDeviation; ++k) {
        entry[k] = (s - bounds[k].low <= p && p <= s + bounds[k].high) ? 1 : 0;
      }
    }
  }
  if (firstScreen == 0 && endScreen == 256 && firstPattern == 0 &&
      endPattern == 256) {
    for (int k = 0; k <= highestDeviation; ++k) completeDeviations[k] = true;
  }
}

}  // namespace tarvex
