// The paired-row unfilter against the plain one on small images of every
// filter, mixed filters, odd heights and widths of one pixel and more, in
// RGB and RGBA: the lower row of a pair reads the upper one from the vector
// register, so its first and last pixels and the rows of a pair that use
// different filters are where it can go wrong.
#include "imaging/png_unfilter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace tarvex {
namespace {

// Random filtered rows: `filterOf(y)` is row y's filter byte.
template <class FilterOf>
std::vector<std::uint8_t> MakeRows(std::uint32_t width, std::uint32_t height,
                                   int channels, FilterOf filterOf,
                                   std::mt19937& random) {
  const std::size_t length = 1 + std::size_t{width} * channels;
  std::vector<std::uint8_t> bytes(length * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    bytes[length * y] = filterOf(y);
    for (std::size_t i = 1; i < length; ++i) {
      // Few values, so that Paeth's ties come up often.
      bytes[length * y + i] = static_cast<std::uint8_t>(random() % 5 * 63);
    }
  }
  return bytes;
}

// The pixels of both unfilters of `bytes`, which must both succeed; on
// `kept` threads where given, which also prepare the image's block and
// take the rows as scratch, as the loads that keep them do.
void ExpectSameImage(const std::vector<std::uint8_t>& bytes,
                     std::uint32_t width, std::uint32_t height, int channels,
                     const std::string& what, UnfilterThreads* kept = nullptr) {
  std::vector<std::uint8_t> paired = bytes, plain = bytes;
  ImageDescriptor pairedImage = MakeImageDescriptor(
      static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  ImageDescriptor plainImage = MakeImageDescriptor(
      static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  const FilteredRows rows{paired.data(), width, height, channels,
                          kept != nullptr};
  if (kept != nullptr) {
    const std::size_t imageBytes =
        static_cast<std::size_t>(pairedImage.stride) * height;
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
    if (imageBytes >= kHugePageSize) {
      blocks.emplace_back(pairedImage.data.get(), imageBytes);
    }
    UnfilterCrew crew(bytes.size(), std::move(blocks), kept);
    ASSERT_TRUE(crew.UnfilterToBgr(rows, pairedImage)) << what;
  } else {
    ASSERT_TRUE(UnfilterToBgr(rows, pairedImage)) << what;
  }
  ASSERT_TRUE(
      UnfilterToBgrByRows({plain.data(), width, height, channels}, plainImage))
      << what;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto row = static_cast<std::int32_t>(y);
      const auto column = static_cast<std::int32_t>(x);
      const std::uint8_t* want = plainImage.Pixel(column, row);
      const std::uint8_t* have = pairedImage.Pixel(column, row);
      ASSERT_TRUE(want[0] == have[0] && want[1] == have[1] &&
                  want[2] == have[2])
          << what << ": pixel (" << x << ", " << y << ")";
    }
  }
}

TEST(PngUnfilterTest, PairedRowsGiveThePlainRowsPixels) {
  std::mt19937 random(7);
  for (const int channels : {3, 4}) {
    // Widths around those where eight steps run at once (16) and where two
    // groups of eight rows run together (40 and more); heights with and
    // without a second group, and with it short of rows.
    for (const std::uint32_t width :
         {1u, 2u, 3u, 4u, 5u, 17u, 39u, 40u, 48u, 64u}) {
      for (const std::uint32_t height : {1u, 2u, 3u, 6u, 9u, 16u, 17u, 25u}) {
        const std::string size = std::to_string(channels) + " channels, " +
                                 std::to_string(width) + " x " +
                                 std::to_string(height);
        for (std::uint8_t filter = kFilterNone; filter <= kFilterPaeth;
             ++filter) {
          ExpectSameImage(
              MakeRows(
                  width, height, channels,
                  [filter](std::uint32_t) { return filter; }, random),
              width, height, channels,
              size + ", every row filter " + std::to_string(filter));
        }
        for (int trial = 0; trial < 10; ++trial) {
          ExpectSameImage(MakeRows(
                              width, height, channels,
                              [&random](std::uint32_t) {
                                return static_cast<std::uint8_t>(random() % 5);
                              },
                              random),
                          width, height, channels, size + ", mixed filters");
        }
      }
    }
  }
}

TEST(PngUnfilterTest, LargeImagesOnSeveralThreadsGiveThePlainRowsPixels) {
  // Megabytes of rows are cut into segments at rows filtered by none or sub
  // and run on several threads; here every filter, so such rows come up.
  std::mt19937 random(11);
  for (const int channels : {3, 4}) {
    const std::uint32_t width = 1501, height = 803;
    ExpectSameImage(MakeRows(
                        width, height, channels,
                        [&random](std::uint32_t) {
                          return static_cast<std::uint8_t>(random() % 5);
                        },
                        random),
                    width, height, channels,
                    std::to_string(channels) + " channels, large");
    // A long run of rows that read the row above: one segment, the largest,
    // taken first, beside short ones.
    ExpectSameImage(MakeRows(
                        width, height, channels,
                        [&random](std::uint32_t y) {
                          return y >= 100 && y < 600
                                     ? std::uint8_t{kFilterPaeth}
                                     : static_cast<std::uint8_t>(random() % 5);
                        },
                        random),
                    width, height, channels,
                    std::to_string(channels) + " channels, a long segment");
  }
}

// One set of kept threads through image after image, as a benchmark's
// loads use it: more threads start for larger images, and an image whose
// crew ends without unfiltering (its data failed to inflate) or whose rows
// hold an unknown filter leaves them fit for the next.
TEST(PngUnfilterTest, KeptThreadsServeImageAfterImage) {
  std::mt19937 random(5);
  const auto anyFilter = [&random](std::uint32_t) {
    return static_cast<std::uint8_t>(random() % 5);
  };
  UnfilterThreads kept;
  ExpectSameImage(MakeRows(700, 500, 3, anyFilter, random), 700, 500, 3,
                  "a megabyte", &kept);
  ExpectSameImage(MakeRows(1501, 803, 4, anyFilter, random), 1501, 803, 4,
                  "five megabytes", &kept);
  { const UnfilterCrew unused(std::size_t{1200} * 3 * 900, {}, &kept); }
  std::vector<std::uint8_t> bad = MakeRows(1200, 900, 3, anyFilter, random);
  bad[(1 + std::size_t{1200} * 3) * 450] = 5;
  ImageDescriptor image = MakeImageDescriptor(1200, 900);
  UnfilterCrew refusing(bad.size(), {}, &kept);
  EXPECT_FALSE(refusing.UnfilterToBgr({bad.data(), 1200, 900, 3}, image));
  ExpectSameImage(MakeRows(1501, 803, 3, anyFilter, random), 1501, 803, 3,
                  "after those", &kept);
}

// Work so short that kept threads mostly wake after the calling thread has
// finished it: each must stay out without leaving the calling thread
// waiting for it. A lost wake-up hangs the loop, which then fails the test
// after a minute (it takes about a second).
TEST(PngUnfilterTest, KeptThreadsWokenLateLeaveTheCallerFree) {
  constexpr int kImages = 10000;
  std::atomic<int> ran{0};
  UnfilterThreads kept;
  std::future<void> done = std::async(std::launch::async, [&] {
    for (int image = 0; image < kImages; ++image) {
      UnfilterCrew crew(std::size_t{8} << 20, {}, &kept);
      std::atomic<bool> taken{false};
      crew.Run([&] {
        if (!taken.exchange(true)) ++ran;
      });
    }
  });
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the calling thread still waits after " << ran.load()
                  << " images";
    std::abort();  // the waiting thread cannot be ended otherwise
  }
  EXPECT_EQ(ran.load(), kImages);
}

TEST(PngUnfilterTest, UnknownFilterTypeIsRefusedInEitherRowOfAPair) {
  std::mt19937 random(3);
  for (const std::uint32_t badRow : {0u, 1u, 4u}) {
    std::vector<std::uint8_t> bytes = MakeRows(
        5, 5, 3,
        [badRow](std::uint32_t y) -> std::uint8_t {
          return y == badRow ? 5 : kFilterPaeth;
        },
        random);
    ImageDescriptor image = MakeImageDescriptor(5, 5);
    EXPECT_FALSE(UnfilterToBgr({bytes.data(), 5, 5, 3}, image)) << badRow;
  }
}

}  // namespace
}  // namespace tarvex
