// Statistics of paired runs, B's against A's, each pair measured side by
// side: the ratio B/A of each pair, the median ratio with a distribution-free
// interval, a sign test, and a verdict.
#pragma once

#include <vector>

namespace tarvex {

// The sign test of ratios against 1: how many lie above and below (ties
// dropped) and the exact two-sided p-value of as lopsided a count among
// fair coin flips, at most 1.
struct SignTest {
  int above = 0;
  int below = 0;
  double p = 1;
};
SignTest SignTestOf(const std::vector<double>& ratios);

// The median of `ratios` and an interval around it from their order
// statistics: the k-th smallest and the k-th largest, k the largest for
// which the interval holds the true median with at least 95 % (sign-test
// inversion, exact for any distribution); with fewer than 6 ratios no k
// reaches 95 % and the interval is the smallest and the largest, whose
// confidence is then given.
struct RatioInterval {
  double median = 1;
  double low = 1;
  double high = 1;
  double confidence = 0;  // that the interval holds the median
};
RatioInterval MedianRatioInterval(std::vector<double> ratios);

// "slower", "faster" or "no change": a change counts when the sign test
// finds it (p below 0.05) and the whole interval lies beyond `noisePercent`
// on one side of 1.
const char* PairedVerdict(const RatioInterval& interval, const SignTest& test,
                          double noisePercent);

// P(X <= k) for X binomial with n trials of chance 1/2.
double BinomialHalfAtMost(int k, int n);

}  // namespace tarvex
