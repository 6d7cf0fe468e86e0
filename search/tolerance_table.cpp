#include "search/tolerance_table.h"

#include <sys/mman.h>

#include <cmath>
#include <cstring>

#include "imaging/image_descriptor.h"

namespace tarvex {

// Aligned for transparent huge pages: in 4 KiB pages, the first fill of its
// 6.6 MB costs 1,600 page faults, about 3 ms of every run.
alignas(kHugePageSize) std::uint8_t ToleranceTable[kToleranceTableSize];

namespace {
// The table's state beside its entries: the deviations a single fill
// covered whole.
std::bitset<kMaxColorDeviation + 1> completeDeviations;
}  // namespace

ToleranceTableView CurrentToleranceTable() {
  return {ToleranceTable, completeDeviations};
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
  // Both bounds grow with k, so the deviations that accept a pair (s, p) are
  // those from a least one on, which depends on p - s alone: an entry row is
  // zeros, then ones.
  ToleranceBounds bounds[kMaxColorDeviation + 1];
  for (int k = 0; k <= highestDeviation; ++k) bounds[k] = ToleranceBoundsFor(k);
  int leastDeviation[511];  // by p - s + 255; highestDeviation + 1: none
  for (int difference = -255; difference <= 255; ++difference) {
    int k = 0;
    while (k <= highestDeviation &&
           !(-bounds[k].low <= difference && difference <= bounds[k].high)) {
      ++k;
    }
    leastDeviation[difference + 255] = k;
  }
  const bool whole = firstScreen == 0 && endScreen == 256 &&
                     firstPattern == 0 && endPattern == 256;
  if (whole) {
    // Advice only, given before the pages are first touched.
    madvise(ToleranceTable, kToleranceTableSize / kHugePageSize * kHugePageSize,
            MADV_HUGEPAGE);
  }
  const std::size_t rowLength = static_cast<std::size_t>(highestDeviation) + 1;
  for (int s = firstScreen; s < endScreen; ++s) {
    for (int p = firstPattern; p < endPattern; ++p) {
      std::uint8_t* entry = &ToleranceTable[ToleranceIndex(s, p, 0)];
      const std::size_t least =
          static_cast<std::size_t>(leastDeviation[p - s + 255]);
      std::memset(entry, 0, least);
      std::memset(entry + least, 1, rowLength - least);
    }
  }
  if (whole) {
    for (int k = 0; k <= highestDeviation; ++k) {
      completeDeviations[static_cast<std::size_t>(k)] = true;
    }
  }
}

}  // namespace tarvex
