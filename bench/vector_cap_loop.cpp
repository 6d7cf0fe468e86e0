#include "bench/vector_cap_loop.h"

#include <hwy/highway.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace tarvex::bench {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using Clock = std::chrono::steady_clock;
using Tag = hn::CappedTag<std::uint8_t, 32>;

constexpr int kPasses = 200000;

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

}  // namespace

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

}  // namespace tarvex::bench
