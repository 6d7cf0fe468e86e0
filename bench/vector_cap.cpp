// The most a vectorised scan can gain from more threads on this machine: a
// loop of the scan's kind of work (bench/vector_cap_loop.h), run alone and
// then as one copy a thread on 2, 3, ... threads at once. The work of n
// copies over the time they take, in units of one copy alone, is what n
// threads can give: the cap of the search's speed-up on n processors.
// Virtual processors that share cores or vector units give less than n.
// search_bench measures the same cap among its searches (Cap/copies).
//
//   vector_cap [THREADS ...]   (default: 1, 2 and every processor)
//
// Each count is measured in rounds interleaved with the single copy, after
// a warm-up; the medians are printed.
#include <hwy/highway.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/vector_cap_loop.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 7;
// Virtual processors idle for a while run slower for the first tens of
// milliseconds of work (a search on 14 of them: 8 % slower in its first
// 20 ms after 300 ms asleep, steady after about 80): the copies run
// unmeasured this long before each count's rounds.
constexpr std::chrono::milliseconds kWarmUp{150};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  using tarvex::bench::CopiesAtOnce;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  sched_getaffinity(0, sizeof allowed, &allowed);
  const int processors = std::max(CPU_COUNT(&allowed), 1);
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  if (counts.empty()) counts = {1, 2, processors};
  std::printf("vector cap (%s), %d processors, medians of %d rounds\n",
              hwy::TargetName(HWY_STATIC_TARGET), processors, kRounds);
  for (const int threads : counts) {
    if (threads < 1) continue;
    std::vector<double> alone, together;
    for (const Clock::time_point start = Clock::now();
         Clock::now() - start < kWarmUp;) {
      CopiesAtOnce(threads);
    }
    for (int round = 0; round < kRounds; ++round) {
      alone.push_back(CopiesAtOnce(1));
      together.push_back(CopiesAtOnce(threads));
    }
    const double one = Median(alone), all = Median(together);
    std::printf(
        "%3d threads: one copy %.2f ms, %d at once %.2f ms: %.2f "
        "single-thread equivalents\n",
        threads, one * 1e3, threads, all * 1e3, threads * one / all);
  }
  return 0;
}
