// Whether a pattern channel value lies within a colour deviation of a screen
// channel value, as one byte per (screen, pattern, deviation) triple.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>

namespace tarvex {

inline constexpr int kMaxColorDeviation = 100;
inline constexpr std::size_t kToleranceTableSize =
    std::size_t{256} * 256 * (kMaxColorDeviation + 1);

// Entry (s, p, k) at (s * 256 + p) * 101 + k is 1 when
// s - low(k) <= p <= s + high(k), with low(k) and high(k) the floor and the
// ceiling of the double k * 2.55; 0 otherwise. All zero until filled.
extern std::uint8_t ToleranceTable[kToleranceTableSize];

// Returns the index of entry (s, p, k).
constexpr std::size_t ToleranceIndex(int screenValue, int patternValue,
                                     int deviation) {
  return (static_cast<std::size_t>(screenValue) * 256 +
          static_cast<std::size_t>(patternValue)) *
             (kMaxColorDeviation + 1) +
         static_cast<std::size_t>(deviation);
}

// Returns how far below (low) and above (high) the screen value the accepted
// pattern values reach at deviation k.
struct ToleranceBounds {
  int low;
  int high;
};
ToleranceBounds ToleranceBoundsFor(int deviation);

// Fills the entries for s in [firstScreen, endScreen), p in
// [firstPattern, endPattern) and k in [0, highestDeviation]; ranges must lie
// inside the table and are not checked. The run fills all of it with
// (0, 256, 0, 256, 100). The table is written through this function only.
void BuildToleranceTable(int firstScreen, int endScreen, int firstPattern,
                         int endPattern, int highestDeviation);

// The table as the scans receive it: its entries, and the deviations k for
// which one BuildToleranceTable call filled every (s, p) entry, so that each
// screen value's accepted pattern values are exactly the window
// ToleranceBoundsFor(k) gives. Scans that use the windows instead of the
// entries ask IsComplete first. Which deviations are complete is the
// table's own state beside its entries, kept by BuildToleranceTable.
struct ToleranceTableView {
  const std::uint8_t* entries = nullptr;
  std::bitset<kMaxColorDeviation + 1> completeDeviations;

  bool IsComplete(int deviation) const {
    return deviation >= 0 && deviation <= kMaxColorDeviation &&
           completeDeviations[static_cast<std::size_t>(deviation)];
  }
};

// Returns the table as it stands now.
ToleranceTableView CurrentToleranceTable();

}  // namespace tarvex
