/*
 * Decides whether paired ratios lie off 1. BinomialHalfAtMost supplies the tail chance behind both
 * the p-value of SignTestOf and the choice of bounds in MedianRatioInterval. PairedVerdict then
 * combines the two results, which should come from the same ratios.
 */
#include "driver/paired_statistics.h"

#include <algorithm>
#include <cmath>

namespace tarvex {

double BinomialHalfAtMost(int k, int n) {
  if (k < 0) return 0;
  if (k >= n) return 1;
  double sum = 0;
  if (n <= 1000) {
    // C(n, i) / 2^n term by term: exact sums of dyadic fractions while they
    // fit a double, and no overflow.
    double term = std::ldexp(1.0, -n);
    for (int i = 0; i <= k; ++i) {
      sum += term;
      // Steps from C(n, i) to C(n, i + 1): for n = 4 the terms run 1/16, 4/16, 6/16.
      term = term * (n - i) / (i + 1);
    }
  } else {
    // For large n, 2^-n would underflow to 0 and every product with it, so each term goes through
    // logarithms.
    for (int i = 0; i <= k; ++i) {
      sum += std::exp(std::lgamma(n + 1.0) - std::lgamma(i + 1.0) -
                      std::lgamma(n - i + 1.0) - n * std::log(2.0));
    }
  }
  return std::min(sum, 1.0);
}

SignTest SignTestOf(const std::vector<double>& ratios) {
  SignTest test;
  for (const double ratio : ratios) {
    if (ratio > 1) ++test.above;
    if (ratio < 1) ++test.below;
  }
  const int n = test.above + test.below;
  if (n == 0) return test;
  // Doubles the smaller tail: 8 above and 1 below give 2 * 10/512, about 0.039. An even split
  // would exceed 1, hence the cap.
  test.p = std::min(
      1.0, 2 * BinomialHalfAtMost(std::min(test.above, test.below), n));
  return test;
}

RatioInterval MedianRatioInterval(std::vector<double> ratios) {
  RatioInterval interval;
  if (ratios.empty()) return interval;
  std::sort(ratios.begin(), ratios.end());
  const int n = static_cast<int>(ratios.size());
  interval.median = n % 2 == 1 ? ratios[static_cast<std::size_t>(n / 2)]
                               : (ratios[static_cast<std::size_t>(n / 2 - 1)] +
                                  ratios[static_cast<std::size_t>(n / 2)]) /
                                     2;
  // The largest k whose tails each hold at most 2.5 %.
  int k = 1;
  while (k + 1 <= (n + 1) / 2 && BinomialHalfAtMost(k, n) <= 0.025) ++k;
  // k counts from 1. Nine ratios give k = 2, so the bounds are ratios[1] and ratios[7], with
  // confidence 1 - 20/512, about 0.961.
  interval.low = ratios[static_cast<std::size_t>(k - 1)];
  interval.high = ratios[static_cast<std::size_t>(n - k)];
  interval.confidence = 1 - 2 * BinomialHalfAtMost(k - 1, n);
  return interval;
}

const char* PairedVerdict(const RatioInterval& interval, const SignTest& test,
                          double noisePercent) {
  if (!(test.p < 0.05)) return "no change";
  if (interval.low > 1 + noisePercent / 100) return "slower";
  if (interval.high < 1 - noisePercent / 100) return "faster";
  return "no change";
}

}  // namespace tarvex
