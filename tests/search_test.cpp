// The front door: every way to run a search gives the reference scan's hits
// of the specified bands.
#include "search/search.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cmath>
#include <vector>

#include "base/kept_block.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"
#include "support/image_fixtures.h"
#include "support/search_queries.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Crop;
using ::tarvex::testing::Hits;
using ::tarvex::testing::Paste;
using ::tarvex::testing::Query;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::ReferenceHits;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;

// Search and ReferenceHits are called here without a SearchEngine to fill the tolerance table, so
// the fixture builds it once, before the first test of the suite.
class SearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }
};

// The expected hits come from one undivided reference scan, so a candidate lost or found twice at
// a band boundary shows up as a difference. The copy pasted at (58, 44) would reach column 64 and
// row 49, past the 61 x 47 screen.
TEST_F(SearchTest, EqualsOneBandScanForEveryEngineAndProcessorCount) {
  ImageDescriptor screen = RandomImage(61, 47, 7);
  const ImageDescriptor pattern = Crop(screen, 20, 10, 6, 5);
  for (const auto& [x, y] : {std::pair{0, 0}, {3, 30}, {50, 40}, {58, 44}}) {
    Paste(screen, pattern, x, y);
  }
  // Zone ends are exclusive. The third zone has only 7 rows, fewer than the 15 band tasks of 16
  // processors, and the last has no columns at all (x1 = x2 = 10).
  const Zone zones[] = {
      {0, 0, 61, 47}, {5, 3, 40, 33}, {0, 40, 61, 47}, {10, 0, 10, 47}};
  // One pool serves every pooled search below, so state left behind by one search would disturb
  // the next.
  WorkerPool pool;
  for (const Zone& zone : zones) {
    for (const int deviation : {0, 20}) {
      // A positive limit counts per band and would make the hits depend on the processor count.
      // With 0 and -1 one reference scan can stand for all counts.
      for (const int limit : {0, -1}) {
        const SearchQuery query =
            Query(screen, pattern, zone, 60, limit, deviation);
        const Hits want = ReferenceHits(query);
        for (const ScanEngine engine :
             {ScanEngine::kVector, ScanEngine::kReference}) {
          for (const int processors : {1, 2, 3, 5, 8, 16}) {
            // Without the cast the braced list would mix nullptr with a WorkerPool pointer, and
            // its element type could not be deduced.
            for (WorkerPool* on : {static_cast<WorkerPool*>(nullptr), &pool}) {
              EXPECT_EQ(Search(query, {.engine = engine,
                                       .processorCount = processors,
                                       .pool = on}),
                        want)
                  << EngineName(engine) << ", " << processors
                  << " processors, zone " << zone.x1 << "," << zone.y1 << ","
                  << zone.x2 << "," << zone.y2;
            }
          }
        }
      }
    }
  }
}

TEST_F(SearchTest, SpecifiedFormsGiveTheReferenceHits) {
  ImageDescriptor screen = RandomImage(80, 64, 11);
  const ImageDescriptor pattern = Crop(screen, 30, 30, 8, 8);
  const Hits want = ReferenceHits(Query(screen, pattern, {0, 0, 80, 64}, 70));
  // The pattern is cut from the screen, so at least the place it came from must be found. Without
  // this check two empty results would pass as equal.
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(SearchZone(0, 0, 80, 64, &screen, &pattern, 70, -1, 0), want);
  EXPECT_EQ(SearchBand(0, 0, 80, 64, &screen, &pattern, 70, -1, 0), want);
}

TEST_F(SearchTest, HitLimitIsPerBand) {
  // 4 processors: three bands of 3 rows, no leftover. One hit at the start
  // of each band; a single scan with limit 1 would stop after row 0.
  const testing::Bgr corner{10, 20, 30}, ink{200, 100, 50};
  ImageDescriptor screen = SolidImage(5, 9, corner);
  for (const int y : {0, 3, 6}) SetPixel(screen, 2, y, ink);
  ImageDescriptor pattern = SolidImage(2, 1, corner);
  // A hit is placed at the pattern's left pixel, one to the left of the ink at x = 2, hence x = 1
  // in the expected hits.
  SetPixel(pattern, 1, 0, ink);
  const SearchQuery query = Query(screen, pattern, {0, 0, 5, 9}, 80, 1);
  for (const ScanEngine engine :
       {ScanEngine::kVector, ScanEngine::kReference}) {
    SearchReport report;
    EXPECT_EQ(
        Search(query,
               {.engine = engine, .processorCount = 4, .report = &report}),
        (Hits{{1, 0, 100}, {1, 3, 100}, {1, 6, 100}}))
        << EngineName(engine);
    // A limit counted per band needs bands whose rows are settled beforehand; rows moving between
    // tasks would make the hits depend on timing.
    EXPECT_EQ(report.scheduling, RowScheduling::kFixedBands);
  }
  // The control: the same query scanned as one band stops at its first hit, so the three hits
  // above do come from three separate limits.
  EXPECT_EQ(ReferenceHits(query).size(), 1u);
}

TEST_F(SearchTest, ReportSaysWhatRan) {
  const ImageDescriptor screen = RandomImage(40, 30, 5);
  const ImageDescriptor pattern = Crop(screen, 4, 4, 5, 5);
  struct Case {
    ScanEngine engine;
    int limit;
    RowScheduling scheduling;
  };
  // Only the vector scan without a limit shares rows; a limit or the reference scan leads to fixed
  // bands. For 5 processors those are 5 - 1 = 4 tasks.
  for (const Case& c :
       {Case{ScanEngine::kVector, -1, RowScheduling::kSharedRows},
        Case{ScanEngine::kVector, 3, RowScheduling::kFixedBands},
        Case{ScanEngine::kReference, -1, RowScheduling::kFixedBands}}) {
    SearchReport report;
    Search(Query(screen, pattern, {0, 0, 40, 30}, 50, c.limit),
           {.engine = c.engine, .processorCount = 5, .report = &report});
    EXPECT_EQ(report.engineRun, c.engine);
    EXPECT_EQ(report.fallbackReason, nullptr);
    EXPECT_EQ(report.scheduling, c.scheduling) << EngineName(c.engine);
    EXPECT_EQ(report.instructionSet != nullptr,
              c.engine == ScanEngine::kVector);
    // Shared rows have no leftover rows for the calling thread: it takes a
    // share of its own.
    EXPECT_EQ(report.times.bandNanoseconds.size(),
              c.scheduling == RowScheduling::kSharedRows ? 5u : 4u);
    EXPECT_EQ(report.tasksPlanned,
              c.scheduling == RowScheduling::kSharedRows ? 5 : 4);
  }
}

// A search with nothing to compare finds nothing and reports no task
// refused a thread: the program tells of fewer tasks run than planned.
TEST_F(SearchTest, NothingToScanReportsEveryTaskRun) {
  const ImageDescriptor screen = RandomImage(40, 30, 6);
  const ImageDescriptor wide = Crop(screen, 4, 4, 5, 5);
  const ImageDescriptor narrow = Crop(screen, 4, 4, 1, 5);
  struct Case {
    const char* what;
    const ImageDescriptor* pattern;
    Zone zone;
    double accuracy;
  };
  // NaN compares false with every score. The narrow pattern is cut from the screen, so a copy of
  // it exists and its width alone makes the result empty.
  for (const Case& c :
       {Case{"empty zone", &wide, {7, 3, 7, 20}, 50},
        Case{"not a number", &wide, {0, 0, 40, 30}, std::nan("")},
        Case{"pattern one pixel wide", &narrow, {0, 0, 40, 30}, 50}}) {
    for (const ScanEngine engine :
         {ScanEngine::kVector, ScanEngine::kReference}) {
      SearchReport report;
      EXPECT_TRUE(
          Search(Query(screen, *c.pattern, c.zone, c.accuracy),
                 {.engine = engine, .processorCount = 5, .report = &report})
              .empty())
          << c.what << ", " << EngineName(engine);
      // Keeps the next check from passing on two counts left at zero.
      EXPECT_GE(report.tasksPlanned, 1) << c.what << ", " << EngineName(engine);
      EXPECT_EQ(report.tasksRun, report.tasksPlanned)
          << c.what << ", " << EngineName(engine);
    }
  }
}

TEST(LogicalProcessorCountTest, FollowsAffinityMask) {
  EXPECT_GE(LogicalProcessorCount(), 1);
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  EXPECT_EQ(LogicalProcessorCount(), CPU_COUNT(&original));
  // Processor 0 may be outside the allowed set, so the first allowed one is looked up. A running
  // thread has at least one, so the loop ends.
  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  // The count is read under the narrowed mask but checked after the original is restored, so later
  // tests in this process keep all their processors.
  const int count = LogicalProcessorCount();
  sched_setaffinity(0, sizeof original, &original);
  EXPECT_EQ(count, 1);
}

// The calling thread accounts for the processor taken off: 15 give 14 tasks, 1 gives none, and 0
// stays at 0 instead of -1.
TEST(BandTaskCountTest, OneProcessorFewerAndNeverNegative) {
  for (const auto& [processors, tasks] :
       {std::pair{1, 0}, {2, 1}, {15, 14}, {0, 0}}) {
    EXPECT_EQ(BandTaskCount(processors), tasks) << processors;
  }
}

// A suite without the fixture, so no table is built for it beforehand. This makes the order in the
// loop matter: the engine must search before ReferenceHits is called.
TEST(SearchEngineTest,
     SearchesAgainAndAgainAsSearchDoesAndGivesTheLentBlockBack) {
  // The engine fills the tolerance table itself.
  SearchEngine engine;
  ImageDescriptor screen = RandomImage(90, 70, 9);
  const ImageDescriptor pattern = Crop(screen, 40, 20, 7, 6);
  Paste(screen, pattern, 3, 50);
  // Room enough for any rings of this screen: the search never grows the
  // block, so the caller gets back the very bytes it lent.
  constexpr std::size_t kLentBytes = std::size_t{16} << 20;
  KeptBlock lent(KeptBlock::Pages::kOrdinary);
  // Kept for comparison: asking for the same size after a search must yield this same address.
  std::uint8_t* const lentBytes = lent.Room(kLentBytes);
  // Deviation 0 comes back after 10, so anything the engine keeps from the search at 10 would
  // spoil the last round.
  for (const int deviation : {0, 10, 0}) {
    for (const ScanEngine scan :
         {ScanEngine::kVector, ScanEngine::kReference}) {
      const SearchQuery query =
          Query(screen, pattern, {0, 0, 90, 70}, 70, -1, deviation);
      SearchReport report;
      const Hits found = engine.Search(query, scan, report, &lent);
      // The table is filled by now, for the oracle too.
      EXPECT_EQ(found, ReferenceHits(query))
          << EngineName(scan) << ", deviation " << deviation;
      EXPECT_EQ(report.engineRun, scan);
      // The block is checked once the engine rests, and then lent again in the next of the six
      // rounds.
      engine.Rest();
      EXPECT_EQ(lent.Room(kLentBytes), lentBytes) << "the lent block was kept";
    }
  }
}

}  // namespace
}  // namespace tarvex
