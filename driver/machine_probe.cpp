#include "driver/machine_probe.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/search.h"

namespace tarvex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kProbeRuns = 5;
constexpr std::size_t kTouchedBytes = std::size_t{4} << 20;

// The fastest of the runs: what the machine can do, without the runs that
// others' work or the scheduler held up, which a few runs cannot outvote.
std::int64_t Fastest(const std::vector<std::int64_t>& values) {
  return *std::min_element(values.begin(), values.end());
}

// A screen of few colours in runs, as text and widgets make, and a piece
// of it: candidates match partly and rows end at different places.
struct ProbeImages {
  ImageDescriptor screen = MakeImageDescriptor(960, 540);
  ImageDescriptor pattern = MakeImageDescriptor(32, 16);
  ProbeImages() {
    std::mt19937 random(1404);
    for (int y = 0; y < screen.height; ++y) {
      std::uint8_t* pixel = screen.Pixel(0, y);
      int run = 0;
      std::uint8_t value = 0;
      for (int x = 0; x < screen.width; ++x, pixel += 3) {
        if (run-- <= 0) {
          run = static_cast<int>(random() % 12);
          value = static_cast<std::uint8_t>(random() % 4 * 85);
        }
        pixel[0] = value;
        pixel[1] = static_cast<std::uint8_t>(255 - value);
        pixel[2] = value;
      }
    }
    for (int y = 0; y < pattern.height; ++y) {
      for (int x = 0; x < pattern.width; ++x) {
        const std::uint8_t* from = screen.Pixel(450 + x, 250 + y);
        std::uint8_t* to = pattern.Pixel(x, y);
        to[0] = from[0];
        to[1] = from[1];
        to[2] = from[2];
      }
    }
  }
};

std::int64_t SearchOnce(const ProbeImages& images, SearchEngine& engine) {
  const SearchQuery query{&images.screen,
                          &images.pattern,
                          {0, 0, images.screen.width, images.screen.height},
                          80,
                          -1,
                          0};
  SearchReport report;
  const Clock::time_point start = Clock::now();
  const std::vector<FoundItem> hits =
      engine.Search(query, ScanEngine::kVector, report);
  const Clock::time_point end = Clock::now();
  static_cast<void>(hits);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
      .count();
}

// Maps fresh pages and writes a byte on each: the first touches a load of
// a new image pays.
std::int64_t TouchOnce() {
  const Clock::time_point start = Clock::now();
  void* block = mmap(nullptr, kTouchedBytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* bytes = static_cast<volatile std::uint8_t*>(block);
  for (std::size_t at = 0; at < kTouchedBytes; at += page) bytes[at] = 1;
  munmap(block, kTouchedBytes);
  const Clock::time_point end = Clock::now();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
      .count();
}

double PercentMove(double before, double after) {
  return before > 0 ? (after / before - 1) * 100 : 0;
}

}  // namespace

ProbeTimes ProbeMachine(SearchEngine& engine) {
  static const ProbeImages images;
  std::vector<std::int64_t> searches, touches;
  // The first touches of its planes are not the probe's.
  SearchOnce(images, engine);
  for (int n = 0; n < kProbeRuns; ++n) {
    searches.push_back(SearchOnce(images, engine));
    touches.push_back(TouchOnce());
  }
  return {Fastest(searches), Fastest(touches)};
}

double MachineDrift::AllowanceFactor(double noisePercent) const {
  return (1 + noisePercent / 100) * (1 + std::abs(betweenPercent) / 100) *
         (1 + withinPercent / 100);
}

MachineDrift DriftBetween(const SessionProbe& baseline,
                          const SessionProbe& current) {
  // Each session's speed: the mean of its two probes' search times.
  const auto speed = [](const SessionProbe& probe) {
    return (static_cast<double>(probe.start.searchNanoseconds) +
            static_cast<double>(probe.end.searchNanoseconds)) /
           2;
  };
  const auto within = [](const SessionProbe& probe) {
    return std::abs(
        PercentMove(static_cast<double>(probe.start.searchNanoseconds),
                    static_cast<double>(probe.end.searchNanoseconds)));
  };
  MachineDrift drift;
  drift.betweenPercent = PercentMove(speed(baseline), speed(current));
  drift.withinPercent = std::max(within(baseline), within(current));
  return drift;
}

}  // namespace tarvex
