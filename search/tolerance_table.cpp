#include "search/tolerance_table.h"

#include <cmath>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvex {

std::uint8_t ToleranceTable[kToleranceTableSize];

namespace {
// Threads that fill the whole table, the calling one included.
constexpr int kFillThreads = 4;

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
  const std::size_t rowLength = static_cast<std::size_t>(highestDeviation) + 1;
  const auto fill = [&](int first, int end) {
    for (int s = first; s < end; ++s) {
      for (int p = firstPattern; p < endPattern; ++p) {
        std::uint8_t* entry = &ToleranceTable[ToleranceIndex(s, p, 0)];
        const std::size_t least =
            static_cast<std::size_t>(leastDeviation[p - s + 255]);
        std::memset(entry, 0, least);
        std::memset(entry + least, 1, rowLength - least);
      }
    }
  };
  // The whole table's first fill is mostly its page faults (4 KiB pages),
  // shared among a few threads while the first images load. Huge pages
  // were faster where the machine had them ready, but far slower where its
  // host had taken them back, and the first search waited for them.
  const int parts = whole ? kFillThreads : 1;
  const int span = endScreen - firstScreen;
  const auto partStart = [&](int part) {
    return firstScreen + span * part / parts;
  };
  std::vector<std::thread> helpers;
  int started = 1;
  for (; started < parts; ++started) {
    try {
      helpers.emplace_back(fill, partStart(started), partStart(started + 1));
    } catch (const std::system_error&) {
      break;  // the rest is filled here
    }
  }
  fill(partStart(0), partStart(1));
  fill(partStart(started), partStart(parts));
  for (std::thread& helper : helpers) helper.join();
  if (whole) {
    for (int k = 0; k <= highestDeviation; ++k) {
      completeDeviations[static_cast<std::size_t>(k)] = true;
    }
  }
}

}  // namespace tarvex
