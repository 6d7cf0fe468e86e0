// The vectorised scan against the reference scan, for every instruction set
// the build dispatches to that this processor has.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/kept_block.h"
#include "search/avx2_band_scan.h"
#include "search/avx512_band_scan.h"
#include "search/screen_planes.h"
#include "search/search.h"
#include "search/search_memory.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"
#include "support/image_fixtures.h"
#include "support/search_queries.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Bgr;
using ::tarvex::testing::Crop;
using ::tarvex::testing::Paste;
using ::tarvex::testing::Query;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::ReferenceHits;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class VectorBandScanTest : public ::testing::TestWithParam<std::int64_t> {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }

  // Expects both scans to agree on [x1, x2) x [y1, y2).
  void ExpectSame(const ImageDescriptor& screen, const ImageDescriptor& pattern,
                  int x1, int y1, int x2, int y2, double accuracy, int limit,
                  int deviation) {
    const SearchQuery query =
        Query(screen, pattern, {x1, y1, x2, y2}, accuracy, limit, deviation);
    const auto want = ReferenceHits(query);
    const auto have =
        Search(query, {.processorCount = 1, .instructionSet = GetParam()});
    ASSERT_EQ(have, want) << InstructionSetName(GetParam()) << ": screen "
                          << screen.width << "x" << screen.height
                          << ", pattern " << pattern.width << "x"
                          << pattern.height << ", zone " << x1 << "," << y1
                          << "," << x2 << "," << y2 << ", accuracy " << accuracy
                          << ", limit " << limit << ", deviation " << deviation
                          << "; have " << have.size() << " hits, want "
                          << want.size();
  }

  void ExpectSameWholeScreen(const ImageDescriptor& screen,
                             const ImageDescriptor& pattern, double accuracy,
                             int limit, int deviation) {
    ExpectSame(screen, pattern, 0, 0, screen.width, screen.height, accuracy,
               limit, deviation);
  }
};
INSTANTIATE_TEST_SUITE_P(Targets, VectorBandScanTest,
                         ::testing::ValuesIn(InstructionSets()),
                         ::tarvex::testing::InstructionSetTestName());

TEST_P(VectorBandScanTest, RandomScreensWithPlantedCopies) {
  std::mt19937 random(1234);
  for (int round = 0; round < 40; ++round) {
    const auto [screen, pattern] =
        ::tarvex::testing::RandomScreenWithCopies(random, 12, 6);
    for (const int deviation : {0, 1, 20, 50, 99, 100}) {
      for (const double accuracy : {0.0, 80.0, 100.0, kNaN}) {
        ExpectSameWholeScreen(screen, pattern, accuracy, -1, deviation);
      }
    }
    ExpectSameWholeScreen(screen, pattern, 50, 1, 0);
    ExpectSameWholeScreen(screen, pattern, 30, 3, 10);
  }
}

TEST_P(VectorBandScanTest, ZonesAtTheEdges) {
  std::mt19937 random(99);
  const ImageDescriptor screen = RandomImage(133, 37, 5, 2);
  const ImageDescriptor pattern = Crop(screen, 60, 10, 9, 7);
  for (int round = 0; round < 60; ++round) {
    const int x1 = static_cast<int>(random() % 134);
    const int x2 = x1 + static_cast<int>(random() % (134 - x1));
    const int y1 = static_cast<int>(random() % 38);
    const int y2 = y1 + static_cast<int>(random() % (38 - y1));
    ExpectSame(screen, pattern, x1, y1, x2, y2, 60, -1,
               static_cast<int>(random() % 3));
  }
  // The last columns and rows, where the pattern is clipped.
  ExpectSame(screen, pattern, 120, 0, 133, 37, 0, -1, 0);
  ExpectSame(screen, pattern, 0, 30, 133, 37, 0, -1, 0);
}

TEST_P(VectorBandScanTest, LargeCornerColouredAreas) {
  const Bgr corner{40, 80, 120};
  std::mt19937 random(7);
  for (const int width : {31, 64, 65, 129, 300}) {
    ImageDescriptor screen = SolidImage(width, 30, corner);
    ImageDescriptor pattern = RandomImage(11, 6, 3, 2);
    SetPixel(pattern, 0, 0, corner);
    // Scattered patches, and whole rows of pattern pixels.
    for (int patch = 0; patch < width / 8; ++patch) {
      Paste(screen, Crop(pattern, 1, 1, 3, 2),
            static_cast<int>(random() % width),
            static_cast<int>(random() % 30));
    }
    Paste(screen, pattern, width / 2, 12);
    for (const int deviation : {0, 20}) {
      for (const double accuracy : {0.0, 80.0, 100.0}) {
        ExpectSameWholeScreen(screen, pattern, accuracy, -1, deviation);
      }
    }
  }
}

// Screens of wide runs of one colour with the pattern's pixels near it: a
// candidate whose compared pixels all lie in one run scores each row by
// that colour alone, which a scan may work out once for all such
// candidates. The runs end inside rows and at the screen's edge, the
// patterns are narrower and wider than a lane group and than the 255
// pixels a run plane counts, and fail at each column in turn, or nowhere.
TEST_P(VectorBandScanTest, WideRunsOfOneColour) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> near(-12, 12);
  const auto nearTo = [&](Bgr colour) {
    const auto channel = [&](std::uint8_t value) {
      return static_cast<std::uint8_t>(
          std::clamp(value + near(random), 0, 255));
    };
    return Bgr{channel(colour.b), channel(colour.g), channel(colour.r)};
  };
  const Bgr base{100, 150, 200};
  for (const int patternWidth : {2, 5, 33, 70, 200, 257, 300, 600}) {
    const int width = patternWidth + 150;
    ImageDescriptor screen = SolidImage(width, 12, base);
    // Runs of colours near the base, and a few lone pixels.
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < width;) {
        const int run =
            1 + static_cast<int>(random() % (2 * patternWidth + 40));
        const Bgr colour = y % 3 == 0 ? base : nearTo(base);
        for (int end = std::min(width, x + run); x < end; ++x) {
          SetPixel(screen, x, y, colour);
        }
      }
      SetPixel(screen, static_cast<int>(random() % width), y, nearTo(base));
    }
    ImageDescriptor pattern = SolidImage(patternWidth, 4, base);
    SetPixel(pattern, 0, 0, {1, 2, 3});
    for (int j = 0; j < 4; ++j) {
      for (int i = 1; i < patternWidth; ++i) {
        if (random() % 4 == 0) SetPixel(pattern, i, j, nearTo(base));
      }
    }
    // A pixel far off, at a different column in each row.
    SetPixel(pattern, patternWidth / 2, 1, {0, 0, 0});
    SetPixel(pattern, patternWidth - 1, 2, {255, 255, 255});
    for (const int deviation : {0, 4, 12, 25}) {
      for (const double accuracy : {0.0, 50.0, 90.0, 99.0, 100.0}) {
        ExpectSameWholeScreen(screen, pattern, accuracy, -1, deviation);
      }
    }
  }
}

TEST_P(VectorBandScanTest, FlatAndTinyPatterns) {
  const ImageDescriptor screen = RandomImage(97, 20, 11, 2);
  for (const auto& [w, h] :
       {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {97, 3}, {120, 25}}) {
    const ImageDescriptor flat = SolidImage(w, h, {0, 0, 0});
    const ImageDescriptor cut =
        Crop(screen, 0, 0, std::min(w, 97), std::min(h, 20));
    for (const int deviation : {0, 50, 100}) {
      ExpectSameWholeScreen(screen, flat, 0, -1, deviation);
      ExpectSameWholeScreen(screen, flat, 80, -1, deviation);
      ExpectSameWholeScreen(screen, cut, 90, -1, deviation);
    }
  }
}

TEST_P(VectorBandScanTest, LongRowsAndTallPatternsKeepExactCounts) {
  // Rows that stay alive for more than 255 pixels and patterns of more than
  // 255 rows overflow 8-bit lane counters unless they are flushed in time.
  ImageDescriptor pattern = SolidImage(300, 270, {9, 9, 9});
  SetPixel(pattern, 0, 0, {1, 1, 1});
  ImageDescriptor screen = SolidImage(340, 280, {9, 9, 9});
  std::mt19937 random(3);
  for (int n = 0; n < 400; ++n) {
    SetPixel(screen, static_cast<int>(random() % 340),
             static_cast<int>(random() % 280), {200, 9, 9});
  }
  ExpectSame(screen, pattern, 0, 0, 70, 3, 0, -1, 0);
  ExpectSame(screen, pattern, 30, 5, 40, 12, 99, -1, 1);
  // A column that fails every row of the candidates left of it.
  for (int y = 0; y < 280; ++y) SetPixel(screen, 20, y, {200, 9, 9});
  ExpectSame(screen, pattern, 0, 0, 20, 2, 0, -1, 0);
}

TEST_P(VectorBandScanTest, PatternWidthsAroundTheLookupTables) {
  // Widths around the scans' limits: 64 lanes, a table of 128 columns, the
  // 255 that a distance reaches and the 256 columns of the lookup tables,
  // and the widths past them, where a first compared pixel may lie beyond
  // the reach of a distance. Runs of the corner colour longer than 255
  // pixels end in pixels that pass the pattern's.
  const Bgr corner{40, 80, 120};
  std::mt19937 random(11);
  for (const int width :
       {2, 63, 65, 127, 128, 129, 200, 255, 256, 257, 300, 520}) {
    ImageDescriptor pattern = RandomImage(width, 5, width, 2);
    SetPixel(pattern, 0, 0, corner);
    ImageDescriptor screen = SolidImage(width + 700, 14, corner);
    Paste(screen, pattern, 3, 1);
    Paste(screen, pattern, width + 400, 7);
    for (int dot = 0; dot < 60; ++dot) {
      const int x = static_cast<int>(random() % static_cast<unsigned>(width));
      const int y = static_cast<int>(random() % 5);
      const std::uint8_t* pixel = pattern.Pixel(x, y);
      SetPixel(screen, static_cast<int>(random() % (width + 700)),
               static_cast<int>(random() % 14), {pixel[0], pixel[1], pixel[2]});
    }
    for (const int deviation : {0, 20}) {
      for (const double accuracy : {0.0, 50.0, 100.0}) {
        ExpectSameWholeScreen(screen, pattern, accuracy, -1, deviation);
      }
    }
    ExpectSame(screen, pattern, 1, 0, width + 650, 14, 80, 3, 0);
  }
}

TEST_P(VectorBandScanTest, RowsThatPassLongEnoughToFlushTheCounters) {
  // Pattern rows whose pixels pass for up to 199 columns, over 300 rows:
  // 8-bit counters of lanes whose rows are walked must be flushed in time,
  // whatever the mix of walked and settled rows.
  ImageDescriptor pattern = SolidImage(200, 300, {9, 9, 9});
  SetPixel(pattern, 0, 0, {1, 1, 1});
  ImageDescriptor screen = SolidImage(330, 310, {9, 9, 9});
  std::mt19937 random(5);
  for (int n = 0; n < 900; ++n) {
    SetPixel(screen, static_cast<int>(random() % 330),
             static_cast<int>(random() % 310),
             n % 3 == 0 ? Bgr{1, 1, 1} : Bgr{200, 9, 9});
  }
  ExpectSame(screen, pattern, 0, 0, 130, 4, 0, -1, 0);
  ExpectSame(screen, pattern, 60, 6, 75, 10, 99, -1, 3);
}

TEST(VectorScanTargetsTest, PatternsWiderThanAScanTakesRunOnTheNext) {
  // The 64-lane scan takes patterns of every width at deviation 0, and up
  // to 256 pixels wide at another; the report names the instruction set
  // that scanned.
  const std::vector<std::int64_t> targets = InstructionSets();
  BuildToleranceTable(0, 256, 0, 256, 100);
  const ImageDescriptor screen = RandomImage(700, 8, 3, 2);
  for (const auto& [width, deviation] :
       {std::pair{255, 0}, {256, 0}, {300, 0}, {256, 5}, {257, 5}}) {
    const ImageDescriptor pattern = Crop(screen, 10, 1, width, 4);
    const SearchQuery query =
        Query(screen, pattern, {0, 0, 700, 8}, 90, -1, deviation);
    SearchReport report;
    EXPECT_EQ(Search(query, {.processorCount = 1,
                             .report = &report,
                             .instructionSet = targets.front()}),
              ReferenceHits(query));
    const bool takesWidth =
        std::string(InstructionSetName(targets.front())) != "AVX3_DL" ||
        deviation == 0 || width <= 256;
    EXPECT_STREQ(
        report.instructionSet,
        InstructionSetName(takesWidth || targets.size() < 2 ? targets.front()
                                                            : targets[1]))
        << "pattern width " << width << ", deviation " << deviation;
  }
}

TEST_P(VectorBandScanTest, ZoneSearchWithVectorScanEqualsReference) {
  ImageDescriptor screen = RandomImage(150, 90, 21);
  const ImageDescriptor pattern = Crop(screen, 70, 40, 12, 10);
  Paste(screen, pattern, 5, 80);
  // Without a hit limit the tasks share the rows out: the hits must still
  // be the bands'.
  WorkerPool pool;
  for (const int processors : {1, 2, 3, 8, 15}) {
    for (const int limit : {-1, 2}) {
      const SearchQuery query =
          Query(screen, pattern, {0, 0, 150, 90}, 70, limit, 0);
      const auto want = Search(query, {.engine = ScanEngine::kReference,
                                       .processorCount = processors});
      for (WorkerPool* on : {static_cast<WorkerPool*>(nullptr), &pool}) {
        SearchReport report;
        EXPECT_EQ(Search(query, {.processorCount = processors,
                                 .pool = on,
                                 .report = &report,
                                 .instructionSet = GetParam()}),
                  want)
            << processors << " processors, limit " << limit
            << (on != nullptr ? ", on a pool" : "");
        // A time a task; one processor's shared rows are one task's, on the
        // calling thread, and its fixed bands none (all rows left over).
        EXPECT_EQ(
            report.times.bandNanoseconds.size(),
            static_cast<std::size_t>(TaskCount(report.scheduling, processors)));
      }
    }
    // Runs of a pattern's height over a zone not divisible into them.
    const SearchQuery uneven =
        Query(screen, pattern, {2, 1, 149, 87}, 40, -1, 1);
    EXPECT_EQ(Search(uneven, {.processorCount = processors,
                              .pool = &pool,
                              .instructionSet = GetParam()}),
              ReferenceHits(uneven))
        << processors;
    // A zone whose rows end above the screen's: the planes hold only the
    // rows its candidates compare.
    const SearchQuery inner =
        Query(screen, pattern, {3, 20, 140, 61}, 10, -1, 3);
    EXPECT_EQ(Search(inner, {.processorCount = processors,
                             .instructionSet = GetParam()}),
              ReferenceHits(inner))
        << processors;
  }
}

TEST_P(VectorBandScanTest, MemoryKeptFromSearchToSearchHoldsNoStaleRows) {
  // One kept memory serves searches of screens of other widths, corner
  // colours and contents, as shared planes and as rings, growing and not: a
  // scan that read a byte its search did not write would see the last
  // search's planes. The first screen is one colour with a pattern of it,
  // so that every candidate there matches and its planes differ most from
  // the random screens'. Two patterns of one size follow each other, whose
  // column tables are as large but differ, and one pattern at two
  // deviations: the first (1 %, 2 or 3 levels) fails the first pixel its
  // row 3 compares, 6 off the screen's where it was cut, which the second
  // (3 %, 7 or 8 levels) passes.
  ImageDescriptor solid = SolidImage(200, 100, {40, 80, 120});
  ImageDescriptor solidPattern = SolidImage(12, 9, {40, 80, 120});
  SetPixel(solidPattern, 5, 4, {41, 80, 120});
  ImageDescriptor wide = RandomImage(150, 90, 21);
  const ImageDescriptor widePattern = Crop(wide, 70, 40, 12, 10);
  Paste(wide, widePattern, 5, 80);
  const ImageDescriptor otherWidePattern = Crop(wide, 20, 10, 12, 10);
  ImageDescriptor offBySix = Crop(wide, 70, 40, 12, 10);
  const std::uint8_t* const blue = offBySix.Pixel(1, 3);
  SetPixel(
      offBySix, 1, 3,
      {static_cast<std::uint8_t>(blue[0] < 128 ? blue[0] + 6 : blue[0] - 6),
       blue[1], blue[2]});
  ImageDescriptor narrow = RandomImage(61, 47, 7);
  const ImageDescriptor narrowPattern = Crop(narrow, 20, 10, 6, 5);
  Paste(narrow, narrowPattern, 50, 40);
  struct Case {
    const ImageDescriptor* screen;
    const ImageDescriptor* pattern;
    int processors;  // few: rings; many over a short zone: shared planes
    int deviation;
  };
  const Case cases[] = {
      {&solid, &solidPattern, 3, 0},   {&wide, &widePattern, 15, 2},
      {&narrow, &narrowPattern, 2, 0}, {&narrow, &narrowPattern, 15, 0},
      {&wide, &widePattern, 2, 0},     {&wide, &otherWidePattern, 2, 0},
      {&solid, &solidPattern, 15, 1},  {&wide, &offBySix, 15, 1},
      {&wide, &offBySix, 15, 3}};
  WorkerPool pool;
  SearchMemory memory;
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const SearchQuery query =
          Query(*c.screen, *c.pattern,
                {0, 0, c.screen->width, c.screen->height}, 70, -1, c.deviation);
      EXPECT_EQ(Search(query, {.processorCount = c.processors,
                               .pool = &pool,
                               .memory = &memory,
                               .instructionSet = GetParam()}),
                ReferenceHits(query))
          << c.screen->width << " x " << c.screen->height << ", "
          << c.processors << " processors, round " << round;
    }
  }
}

TEST(VectorZoneSearchTest, RowsTakenFromBusyTasksKeepTheBandsHits) {
  // The top rows are one colour, as is the pattern, so every candidate there
  // compares all its pixels and matches, while the random rows below end at
  // once: the first task's share is by far the dearest, the others finish
  // early and take rows from it, from the ring rows of theirs they hold.
  BuildToleranceTable(0, 256, 0, 256, 100);
  ImageDescriptor screen = RandomImage(240, 160, 5);
  Paste(screen, SolidImage(240, 50, {40, 80, 120}), 0, 0);
  ImageDescriptor pattern = SolidImage(20, 12, {40, 80, 120});
  SetPixel(pattern, 0, 0, {1, 2, 3});
  const SearchQuery query = Query(screen, pattern, {0, 0, 240, 160}, 90, -1, 2);
  WorkerPool pool;
  for (const int processors : {3, 5, 15}) {
    const auto want = Search(query, {.engine = ScanEngine::kReference,
                                     .processorCount = processors});
    ASSERT_GT(want.size(), 1000u);
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ(Search(query, {.processorCount = processors, .pool = &pool}),
                want)
          << processors << " processors, round " << round;
    }
  }
}

TEST(VectorScanTargetsTest, BestFirstAndOnlyWhatThisProcessorRuns) {
  const std::vector<std::int64_t> targets = InstructionSets();
  ASSERT_FALSE(targets.empty());
  EXPECT_STREQ(InstructionSetName(), InstructionSetName(targets.front()));
  // Highway's target bits: a better instruction set has a lower bit.
  EXPECT_TRUE(std::is_sorted(targets.begin(), targets.end()));
  // A target outside the list is refused, not run on a processor that
  // lacks it.
  BuildToleranceTable(0, 256, 0, 256, 100);
  const ImageDescriptor screen = SolidImage(8, 8, {1, 2, 3});
  EXPECT_THROW(
      Search(Query(screen, screen, {0, 0, 8, 8}, 50),
             {.processorCount = 1, .instructionSet = std::int64_t{1} << 40}),
      std::invalid_argument);
}

TEST(VectorBandScanMemoryTest, HugePatternsStayExact) {
  // Rows alive for 2900 pixels over 2900 pattern rows: 8-bit lane counts
  // are flushed thousands of times.
  BuildToleranceTable(0, 256, 0, 256, 100);
  ImageDescriptor screen = SolidImage(3000, 2950, {5, 5, 5});
  ImageDescriptor pattern = SolidImage(2900, 2900, {5, 5, 5});
  SetPixel(pattern, 0, 0, {9, 9, 9});
  SetPixel(screen, 1500, 1500, {6, 6, 6});
  const SearchQuery query = Query(screen, pattern, {0, 0, 2, 2}, 99.99);
  const auto want = ReferenceHits(query);
  EXPECT_EQ(Search(query, {.processorCount = 1}), want);
  EXPECT_EQ(want.size(), 4u);  // one failing pixel in about 8.4 million
}

// Peak resident memory of the calling process, in KiB.
long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

TEST(VectorBandScanMemoryTest, PeakDoesNotGrowWithTheProcessorCount) {
  // A 1700 x 1700 pattern over a 2000 x 1800 screen, searched with 15
  // processors' bands in a process of its own: what the scan derives from
  // the images must be built once, not once a band (which took 600 MB).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        BuildToleranceTable(0, 256, 0, 256, 100);
        ImageDescriptor screen = RandomImage(2000, 1800, 4, 4);
        const ImageDescriptor pattern = Crop(screen, 100, 50, 1700, 1700);
        const long before = PeakResidentKilobytes();
        const auto hits = Search(Query(screen, pattern, {0, 0, 2000, 1800}, 90),
                                 {.processorCount = 15});
        // The planes of the rows searched, at most 7 bytes a pixel (the
        // column-lookup scans'), the pattern's pixels its column tables are
        // kept beside, and room to spare; under AddressSanitizer a quarter
        // more for its shadow and red zones.
        long allowedKilobytes =
            fast_scan::kAvx2PlaneCount * 2112 * 1800 / 1024 +
            3 * 1700 * 1700 / 1024 + 16 * 1024;
        if (kUnderAddressSanitizer) allowedKilobytes += allowedKilobytes / 4;
        const long grown = PeakResidentKilobytes() - before;
        std::fprintf(stderr, "grew %ld KiB, allowed %ld KiB, %zu hits\n", grown,
                     allowedKilobytes, hits.size());
        std::exit(grown < allowedKilobytes && hits.size() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The 64-lane scan's planes against their definition: each column holds
// its distance to the first pixel at or right of it not of the corner
// colour (at most 255, and 255 where there is none) and that pixel's
// colour (the corner colour where there is none), with runs of the corner
// colour that end inside a lane group, on its edges and past 255 pixels,
// and pixels that differ from it in one channel only.
TEST(Avx512PlanesTest, EachColumnHoldsItsDistanceAndNextColour) {
  if (!fast_scan::ProcessorRunsAvx512Scan()) {
    GTEST_SKIP() << "this processor does not run the 64-lane scan";
  }
  const std::uint8_t corner[3] = {10, 20, 30};
  struct Case {
    const char* name;
    int width;
    int period;  // every period-th pixel differs where > 0
    int oneIn;   // else one pixel in oneIn at random, none where 0
  };
  const Case cases[] = {
      {"every pixel", 130, 1, 0},   {"every 64th", 300, 64, 0},
      {"every 65th", 300, 65, 0},   {"every 255th", 800, 255, 0},
      {"every 257th", 800, 257, 0}, {"one in two", 200, 0, 2},
      {"one in fifty", 700, 0, 50}, {"one in four hundred", 1500, 0, 400},
      {"none", 129, 0, 0},          {"one pixel wide", 1, 1, 0},
      {"one lane group", 64, 0, 3}, {"a group and a pixel", 65, 0, 3},
  };
  std::mt19937 random(11);
  constexpr int kRows = 6;
  for (const Case& test : cases) {
    ImageDescriptor screen =
        SolidImage(test.width, kRows, {corner[0], corner[1], corner[2]});
    for (int y = 0; y < kRows; ++y) {
      for (int x = 0; x < test.width; ++x) {
        const bool differs =
            test.period > 0
                ? (x + y) % test.period == 0
                : test.oneIn > 0 &&
                      random() % static_cast<unsigned>(test.oneIn) == 0;
        if (differs) {
          const int channel = static_cast<int>(random() % 3);
          screen.Pixel(x, y)[channel] =
              static_cast<std::uint8_t>(corner[channel] + 1 + random() % 255);
        }
      }
    }
    KeptBlock room(KeptBlock::Pages::kOrdinary);
    std::vector<fast_scan::ScreenPlanes> rings = fast_scan::AllocatePlaneRings(
        screen, 1, kRows, fast_scan::kAvx512PlaneCount, room);
    fast_scan::Avx512FillScreenPlanes(screen, corner, 0, kRows, rings[0]);
    int wrong = 0;
    for (int y = 0; y < kRows; ++y) {
      const std::uint8_t* const planes = rings[0].Blue(y);
      const std::size_t length = rings[0].planeLength;
      for (int x = 0; x < test.width; ++x) {
        int next = x;
        while (next < test.width &&
               std::equal(corner, corner + 3, screen.Pixel(next, y))) {
          ++next;
        }
        const bool found = next < test.width;
        const int distance = found ? std::min(next - x, 255) : 255;
        const std::uint8_t* const colour =
            found ? screen.Pixel(next, y) : corner;
        // Column x's distance and next colour lie in entry x - 1.
        for (int c = 0; c < 3; ++c) {
          wrong += planes[c * length + x] != screen.Pixel(x, y)[c];
          if (x > 0) wrong += planes[(4 + c) * length + x - 1] != colour[c];
        }
        if (x > 0 && planes[3 * length + x - 1] != distance) {
          ADD_FAILURE() << test.name << ": row " << y << ", column " << x
                        << ": distance " << int{planes[3 * length + x - 1]}
                        << ", want " << distance;
          ++wrong;
        }
        if (wrong > 0) break;
      }
      ASSERT_EQ(wrong, 0) << test.name << ": row " << y;
    }
  }
}

}  // namespace
}  // namespace tarvex
