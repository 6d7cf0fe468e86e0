/*
 * Checks that a zone cut into horizontal bands and scanned in parallel yields the same hits, in
 * the same order, as one reference scan over all its rows. A search for n processors makes n - 1
 * bands of equal height and scans the rows that remain separately. The tests also cover the hit
 * limit of each scan, exceptions thrown inside a band, and reuse of a worker pool. The fixture
 * fills the shared tolerance table before the first search, and the two exception tests share a
 * counter that each must reset.
 */
#include "search/zone_search.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "search/band_scan.h"
#include "search/reference_band_scan.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"
#include "support/image_fixtures.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Crop;
using ::tarvex::testing::Paste;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;
using Hits = std::vector<FoundItem>;

class ZoneSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }
};

// Columns x1 to x2 and rows y1 to y2, with x2 and y2 exclusive.
struct Zone {
  int x1, y1, x2, y2;
};

// Bands can be lower than the 5-row pattern: 16 processors cut 47 rows into 15 bands of 3 and
// leave 2. A match crossing a band border must still be reported exactly as the single scan
// reports it.
TEST_F(ZoneSearchTest, EqualsOneBandScanForEveryProcessorCount) {
  ImageDescriptor screen = RandomImage(61, 47, 7);
  const ImageDescriptor pattern = Crop(screen, 20, 10, 6, 5);
  for (const auto& [x, y] : {std::pair{0, 0}, {3, 30}, {50, 40}, {58, 44}}) {
    Paste(screen, pattern, x, y);
  }
  const Zone zones[] = {
      {0, 0, 61, 47}, {5, 3, 40, 33}, {0, 40, 61, 47}, {10, 0, 10, 47}};
  for (const Zone& zone : zones) {
    for (const int deviation : {0, 20}) {
      // Positive limits cannot be compared with a single scan, since each band counts its own hits
      // and the total would vary with the processor count.
      for (const int limit : {0, -1}) {
        const Hits expected =
            ReferenceSearchBand(zone.x1, zone.y1, zone.x2, zone.y2, &screen,
                                &pattern, 60, limit, deviation);
        for (int processors = 1; processors <= 16; ++processors) {
          EXPECT_EQ(
              SearchZoneWith(SearchBand, processors, zone.x1, zone.y1, zone.x2,
                             zone.y2, &screen, &pattern, 60, limit, deviation),
              expected)
              << "processors " << processors << " zone " << zone.x1 << ","
              << zone.y1 << "," << zone.x2 << "," << zone.y2;
        }
      }
    }
  }
}

TEST_F(ZoneSearchTest, DefaultProcessorCountGivesSameHits) {
  ImageDescriptor screen = RandomImage(80, 64, 11);
  const ImageDescriptor pattern = Crop(screen, 30, 30, 8, 8);
  EXPECT_EQ(SearchZone(0, 0, 80, 64, &screen, &pattern, 70, -1, 0),
            ReferenceSearchBand(0, 0, 80, 64, &screen, &pattern, 70, -1, 0));
}

TEST_F(ZoneSearchTest, HitLimitIsPerScan) {
  // 4 processors: three bands of 3 rows, no leftover. One hit at the start
  // of each band; a single scan with limit 1 would stop after row 0.
  const testing::Bgr corner{10, 20, 30}, ink{200, 100, 50};
  ImageDescriptor screen = SolidImage(5, 9, corner);
  for (const int y : {0, 3, 6}) SetPixel(screen, 2, y, ink);
  ImageDescriptor pattern = SolidImage(2, 1, corner);
  SetPixel(pattern, 1, 0, ink);
  // The ink at x 2 has to meet the pattern's second pixel, so each match starts at x 1.
  const Hits hits =
      SearchZoneWith(SearchBand, 4, 0, 0, 5, 9, &screen, &pattern, 80, 1, 0);
  EXPECT_EQ(hits, (Hits{{1, 0, 100}, {1, 3, 100}, {1, 6, 100}}));
  EXPECT_EQ(ReferenceSearchBand(0, 0, 5, 9, &screen, &pattern, 80, 1, 0).size(),
            1u);
}

// Eight processors mean 7 bands, and 5 rows / 7 gives bands of 0 rows, so all 5 rows are left
// over.
TEST_F(ZoneSearchTest, FewerRowsThanWorkersAreScannedAsLeftover) {
  ImageDescriptor screen = RandomImage(30, 20, 3);
  const ImageDescriptor pattern = Crop(screen, 4, 4, 5, 5);
  const Hits expected =
      ReferenceSearchBand(0, 2, 30, 7, &screen, &pattern, 50, -1, 0);
  // Keeps the comparison below from passing on two empty lists.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(
      SearchZoneWith(SearchBand, 8, 0, 2, 30, 7, &screen, &pattern, 50, -1, 0),
      expected);
  // With y1 equal to y2 the zone has no rows, so even accuracy 0 finds nothing.
  EXPECT_EQ(
      SearchZoneWith(SearchBand, 8, 0, 4, 30, 4, &screen, &pattern, 0, -1, 0),
      Hits{});
}

// Band scans that record how many ran to their end; band 0 throws at once and
// the others finish later.
std::atomic<int> finishedScans{0};
Hits ThrowInFirstBand(int, int y1, int, int, const ImageDescriptor*,
                      const ImageDescriptor*, double, int, int) {
  // The band is recognised by its first row, so the searched zone must begin at row 0.
  if (y1 == 0) throw std::runtime_error("band failed");
  // Gives the exception time to occur while the other bands still run; a search that did not wait
  // for them would leave the count below 3.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ++finishedScans;
  return {};
}

// Five processors cut 8 rows into 4 bands starting at rows 0, 2, 4 and 6. The first throws and the
// other three are counted.
TEST_F(ZoneSearchTest, BandExceptionArrivesAfterEveryTaskEnded) {
  const ImageDescriptor screen = SolidImage(4, 8, {0, 0, 0});
  finishedScans = 0;
  EXPECT_THROW(SearchZoneWith(ThrowInFirstBand, 5, 0, 0, 4, 8, &screen, &screen,
                              80, -1, 0),
               std::runtime_error);
  EXPECT_EQ(finishedScans.load(), 3);
}

TEST_F(ZoneSearchTest, PoolOfThreadsGivesTheSameHitsSearchAfterSearch) {
  ImageDescriptor screen = RandomImage(70, 41, 13);
  const ImageDescriptor pattern = Crop(screen, 10, 12, 7, 6);
  Paste(screen, pattern, 40, 30);
  // Lives across all the searches, so a pool that has just served few tasks must serve many again,
  // as in the step from 1 back to 9 processors.
  WorkerPool pool;
  // Growing and shrinking task counts on one pool.
  for (const int processors : {5, 2, 9, 1, 9, 16}) {
    for (const int limit : {-1, 1}) {
      BandTimes times;
      // The expected hits come from a search without the pool but with the same processor count,
      // because under limit 1 the hits depend on how the rows are cut.
      const Hits expected = SearchZoneWith(SearchBand, processors, 0, 0, 70, 41,
                                           &screen, &pattern, 60, limit, 0);
      EXPECT_EQ(SearchZoneWith(SearchBand, processors, 0, 0, 70, 41, &screen,
                               &pattern, 60, limit, 0, {&pool, &times}),
                expected)
          << processors;
      // One time for each band and none for the leftover rows; with 1 processor the list is empty.
      EXPECT_EQ(times.bandNanoseconds.size(),
                static_cast<std::size_t>(processors - 1));
    }
  }
  // 15 band tasks at most, the first on the calling thread.
  EXPECT_EQ(pool.ThreadCount(), 14);
}

TEST_F(ZoneSearchTest, BandExceptionOnPoolArrivesAfterEveryTaskEnded) {
  const ImageDescriptor screen = SolidImage(4, 8, {0, 0, 0});
  WorkerPool pool;
  // The counter is global and may still hold the count of the test without a pool.
  finishedScans = 0;
  EXPECT_THROW(SearchZoneWith(ThrowInFirstBand, 5, 0, 0, 4, 8, &screen, &screen,
                              80, -1, 0, {&pool, nullptr}),
               std::runtime_error);
  EXPECT_EQ(finishedScans.load(), 3);
  // The pool still works afterwards.
  EXPECT_EQ(SearchZoneWith(SearchBand, 5, 0, 0, 4, 8, &screen, &screen, 80, -1,
                           0, {&pool, nullptr}),
            Hits{});
}

TEST(LogicalProcessorCountTest, FollowsAffinityMask) {
  EXPECT_GE(LogicalProcessorCount(), 1);
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(LogicalProcessorCount(), CPU_COUNT(&original));
  // CPU 0 may be outside the mask, so the lowest permitted CPU is looked up; with CPUs 4 to 7
  // allowed, first becomes 4.
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const int count = LogicalProcessorCount();
  // Restored before the check, since threads started later from this one would inherit the
  // single-CPU mask.
  sched_setaffinity(0, sizeof original, &original);
  EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace tarvex
