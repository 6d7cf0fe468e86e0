// Compiled for the machine that runs the benchmarks (see CMakeLists.txt), so
// that Highway's static target is its best one.
#include "bench/floor_kernel.h"

#include <hwy/highway.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace tarvex::bench {
namespace hn = hwy::HWY_NAMESPACE;
namespace {

using Tag = hn::CappedTag<std::uint8_t, 32>;

// Candidate rows a thread takes at a time.
constexpr int kRowsATake = 4;

// The screen as planes: blue, green and red rows of `length` bytes each,
// padded past the right edge.
struct Planes {
  FloorPlanes& room;
  const std::uint8_t* Row(int y, int channel) const {
    return room.bytes.data() +
           (std::size_t(y) * 3 + std::size_t(channel)) * room.length;
  }
  std::uint8_t* Row(int y, int channel) {
    return room.bytes.data() +
           (std::size_t(y) * 3 + std::size_t(channel)) * room.length;
  }
};

void SplitRows(const ImageDescriptor& screen, int first, int end,
               Planes& planes) {
  const Tag d;
  const std::size_t lanes = hn::Lanes(d);
  for (int y = first; y < end; ++y) {
    const std::uint8_t* pixel = screen.Pixel(0, y);
    std::uint8_t* blue = planes.Row(y, 0);
    std::uint8_t* green = planes.Row(y, 1);
    std::uint8_t* red = planes.Row(y, 2);
    std::size_t x = 0;
    for (; x + lanes <= std::size_t(screen.width); x += lanes) {
      hn::Vec<Tag> b, g, r;
      hn::LoadInterleaved3(d, pixel + 3 * x, b, g, r);
      hn::StoreU(b, d, blue + x);
      hn::StoreU(g, d, green + x);
      hn::StoreU(r, d, red + x);
    }
    for (; x < std::size_t(screen.width); ++x) {
      blue[x] = pixel[3 * x];
      green[x] = pixel[3 * x + 1];
      red[x] = pixel[3 * x + 2];
    }
  }
}

// Lanes whose screen value is within `deviation` of `value`.
HWY_INLINE hn::Mask<Tag> Near(Tag d, hn::Vec<Tag> screen, std::uint8_t value,
                              hn::Vec<Tag> deviation) {
  const hn::Vec<Tag> p = hn::Set(d, value);
  const hn::Vec<Tag> difference =
      hn::Or(hn::SaturatedSub(screen, p), hn::SaturatedSub(p, screen));
  return hn::Eq(hn::Min(difference, deviation), difference);
}

// Counts the matching first pixels of the candidates of row y, pattern row
// after pattern row, the row's counts kept in `counts` (one byte a candidate:
// at most 255 pattern rows are compared).
template <bool kExact>
std::uint64_t CountRow(const ImageDescriptor& screen,
                       const ImageDescriptor& pattern, const Planes& planes,
                       int y, int deviation,
                       std::vector<std::uint8_t>& counts) {
  const Tag d;
  const std::size_t lanes = hn::Lanes(d);
  const int rows = std::min({pattern.height, screen.height - y, 255});
  const std::size_t width = std::size_t(screen.width);
  std::fill(counts.begin(), counts.end(), 0);
  const hn::Vec<Tag> allowed = hn::Set(d, std::uint8_t(deviation));
  for (int j = 0; j < rows; ++j) {
    const std::uint8_t* first = pattern.Pixel(0, j);
    const std::uint8_t* blue = planes.Row(y + j, 0);
    const std::uint8_t* green = planes.Row(y + j, 1);
    const std::uint8_t* red = planes.Row(y + j, 2);
    for (std::size_t x = 0; x < width; x += lanes) {
      const auto b = hn::LoadU(d, blue + x);
      const auto g = hn::LoadU(d, green + x);
      const auto r = hn::LoadU(d, red + x);
      hn::Mask<Tag> match;
      if constexpr (kExact) {
        match = hn::And(hn::Eq(b, hn::Set(d, first[0])),
                        hn::And(hn::Eq(g, hn::Set(d, first[1])),
                                hn::Eq(r, hn::Set(d, first[2]))));
      } else {
        match = hn::And(Near(d, b, first[0], allowed),
                        hn::And(Near(d, g, first[1], allowed),
                                Near(d, r, first[2], allowed)));
      }
      const auto count = hn::LoadU(d, counts.data() + x);
      hn::StoreU(hn::Sub(count, hn::VecFromMask(d, match)), d,
                 counts.data() + x);
    }
  }
  std::uint64_t total = 0;
  for (std::size_t x = 0; x < width; ++x) total += counts[x];
  return total;
}

}  // namespace

std::uint64_t FirstPixelFloor(const ImageDescriptor& screen,
                              const ImageDescriptor& pattern,
                              int colorDeviation, int threads, WorkerPool& pool,
                              FloorPlanes& room) {
  threads = std::max(threads, 1);
  room.length = (std::size_t(screen.width) + 63) / 64 * 64 + 64;
  room.bytes.resize(room.length * 3 * std::size_t(screen.height));
  Planes planes{room};
  // A row is split by the first task that needs it (0: not yet, 1: being
  // split, 2: split), so that no task waits for all to have started.
  std::vector<std::atomic<int>> rowState(std::size_t(screen.height));
  const auto ensureRow = [&](int row) {
    std::atomic<int>& state = rowState[std::size_t(row)];
    int expected = 0;
    if (state.load(std::memory_order_acquire) == 2) return;
    if (state.compare_exchange_strong(expected, 1)) {
      SplitRows(screen, row, row + 1, planes);
      state.store(2, std::memory_order_release);
      return;
    }
    while (state.load(std::memory_order_acquire) != 2) {
    }
  };
  std::atomic<int> nextRow{0};
  std::atomic<std::uint64_t> matches{0};
  const auto task = [&](int) {
    std::vector<std::uint8_t> counts(room.length, 0);
    std::uint64_t own = 0;
    for (int y = nextRow.fetch_add(kRowsATake); y < screen.height;
         y = nextRow.fetch_add(kRowsATake)) {
      const int end = std::min(y + kRowsATake, screen.height);
      for (int row = y; row < std::min(end - 1 + pattern.height, screen.height);
           ++row) {
        ensureRow(row);
      }
      for (int row = y; row < end; ++row) {
        own += colorDeviation == 0
                   ? CountRow<true>(screen, pattern, planes, row, 0, counts)
                   : CountRow<false>(screen, pattern, planes, row,
                                     colorDeviation, counts);
      }
    }
    matches += own;
  };
  pool.EnsureThreads(threads - 1);
  pool.RunTogether(threads, task);  // as the search runs its tasks
  return matches;
}

}  // namespace tarvex::bench
