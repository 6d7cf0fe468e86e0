// The most a vectorised scan can gain from more threads on this machine: a
// loop of the scan's kind of work (byte loads from the first-level cache,
// compares, counts), run alone and then as one copy a thread on 2, 3, ...
// threads at once. The work of n copies over the time they take, in units of
// one copy alone, is what n threads can give: the cap of the search's
// speed-up on n processors. Virtual processors that share cores or vector
// units give less than n.
//
//   vector_cap [THREADS ...]   (default: 1, 2 and every processor)
//
// Each count is measured in rounds interleaved with the single copy; the
// medians are printed.
#include <hwy/highway.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace hn = hwy::HWY_NAMESPACE;

namespace {

using Clock = std::chrono::steady_clock;
using Tag = hn::CappedTag<std::uint8_t, 32>;

constexpr int kRounds = 7;
constexpr int kPasses = 200000;  // about 20 ms a copy

// One copy of the work: compares a 2 KiB block with three values over and
// over, counting matches. Returns the count so that nothing is left out.
std::uint64_t OneCopy(const std::uint8_t* block) {
  const Tag d;
  const std::size_t lanes = hn::Lanes(d);
  auto counts = hn::Zero(d);
  std::uint64_t total = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    const auto want = hn::Set(d, static_cast<std::uint8_t>(pass));
    for (std::size_t x = 0; x + 3 * lanes <= 2048; x += lanes) {
      const auto a = hn::LoadU(d, block + x);
      const auto b = hn::LoadU(d, block + x + lanes);
      const auto c = hn::LoadU(d, block + x + 2 * lanes);
      const auto match =
          hn::And(hn::Eq(a, want), hn::And(hn::Eq(b, want), hn::Eq(c, want)));
      counts = hn::Sub(counts, hn::VecFromMask(d, match));
    }
    // The block may have changed: every pass loads it again.
    asm volatile("" ::: "memory");
    if ((pass & 127) == 127) {
      total += hn::GetLane(hn::SumsOf8(counts));
      counts = hn::Zero(d);
    }
  }
  return total;
}

// Seconds that `threads` copies take when they start together.
double CopiesAtOnce(int threads) {
  std::barrier start(threads + 1);
  std::atomic<std::uint64_t> sink{0};
  std::vector<std::thread> running;
  std::vector<std::vector<std::uint8_t>> blocks(
      static_cast<std::size_t>(threads), std::vector<std::uint8_t>(2048 + 64));
  for (int t = 0; t < threads; ++t) {
    std::vector<std::uint8_t>& block = blocks[static_cast<std::size_t>(t)];
    for (std::size_t i = 0; i < block.size(); ++i) {
      block[i] = static_cast<std::uint8_t>(i * 7 + t);
    }
    running.emplace_back([&start, &sink, &block] {
      start.arrive_and_wait();
      sink += OneCopy(block.data());
    });
  }
  // The copies wait at the barrier: the clock starts as they are let go.
  const Clock::time_point begin = Clock::now();
  start.arrive_and_wait();
  for (std::thread& one : running) one.join();
  const double seconds =
      std::chrono::duration<double>(Clock::now() - begin).count();
  if (sink.load() == 1) std::puts("");  // keeps the work
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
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
