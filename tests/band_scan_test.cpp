// The scan's rules, each shown on a small hand-made fixture; every band scan
// of the engine must follow them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "search/search.h"
#include "search/tolerance_table.h"
#include "support/image_fixtures.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Bgr;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;
using Hits = std::vector<FoundItem>;

constexpr Bgr kCorner{10, 20, 30};
constexpr Bgr kInk{200, 100, 50};
constexpr Bgr kOther{1, 2, 3};

struct NamedScan {
  const char* name;
  ScanEngine engine;
};

class BandScanTest : public ::testing::TestWithParam<NamedScan> {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }

  // The hits of one band scan of the whole screen on the calling thread.
  Hits Scan(const ImageDescriptor& screen, const ImageDescriptor& pattern,
            double accuracy = 80, int maxFoundCount = -1, int deviation = 0) {
    return ScanZone(screen, pattern, {0, 0, screen.width, screen.height},
                    accuracy, maxFoundCount, deviation);
  }
  Hits ScanZone(const ImageDescriptor& screen, const ImageDescriptor& pattern,
                Zone zone, double accuracy, int maxFoundCount = -1,
                int deviation = 0) {
    return Search({&screen, &pattern, zone, accuracy, maxFoundCount, deviation},
                  {.engine = GetParam().engine, .processorCount = 1});
  }
};

// A 2 x 1 pattern compares only its pixel (1, 0).
ImageDescriptor CornerAndInk() {
  ImageDescriptor pattern = SolidImage(2, 1, kCorner);
  SetPixel(pattern, 1, 0, kInk);
  return pattern;
}

TEST_P(BandScanTest, HitsComeOutByRowThenColumn) {
  // The screen is all corner colour, so only candidates whose right
  // neighbour is ink compare anything.
  ImageDescriptor screen = SolidImage(8, 5, kCorner);
  SetPixel(screen, 6, 2, kInk);
  SetPixel(screen, 2, 3, kInk);
  SetPixel(screen, 1, 3, kInk);
  EXPECT_EQ(Scan(screen, CornerAndInk()),
            (Hits{{5, 2, 100}, {0, 3, 100}, {1, 3, 100}}));
}

TEST_P(BandScanTest, PatternColumnZeroIsNeverCompared) {
  ImageDescriptor pattern = SolidImage(2, 2, kOther);  // column 0 is kOther
  SetPixel(pattern, 0, 0, kCorner);
  SetPixel(pattern, 1, 0, kInk);
  SetPixel(pattern, 1, 1, kInk);
  ImageDescriptor screen = SolidImage(2, 2, kInk);
  EXPECT_EQ(Scan(screen, pattern), (Hits{{0, 0, 100}, {0, 1, 100}}));
}

TEST_P(BandScanTest, ScreenPixelsOfCornerColourAreSkipped) {
  ImageDescriptor pattern = SolidImage(3, 1, kCorner);
  SetPixel(pattern, 1, 0, kInk);
  SetPixel(pattern, 2, 0, kInk);
  // Candidate (0, 0): screen (1, 0) is corner coloured and skipped, screen
  // (2, 0) matches: 1 of 1. Compared, (1, 0) would have ended the row.
  ImageDescriptor screen = SolidImage(3, 1, kCorner);
  SetPixel(screen, 2, 0, kInk);
  EXPECT_EQ(Scan(screen, pattern, 0), (Hits{{0, 0, 100}, {1, 0, 100}}));
  // All corner colour: nothing compared, no hit even at accuracy 0.
  EXPECT_EQ(Scan(SolidImage(6, 3, kCorner), pattern, 0), Hits{});
}

TEST_P(BandScanTest, RowIsAbandonedAtFirstFailingPixel) {
  // Row 0: the first compared pixel fails, so the two good ones after it
  // count nowhere; row 1 matches both. Score 2 of 3, not 3 of 4.
  ImageDescriptor pattern = SolidImage(3, 2, kInk);
  SetPixel(pattern, 0, 0, kCorner);
  ImageDescriptor screen = SolidImage(3, 2, kInk);
  SetPixel(screen, 1, 0, kOther);
  const Hits hits = Scan(screen, pattern, 0);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits.front(), (FoundItem{0, 0, 2.0 / 3.0 * 100}));
}

TEST_P(BandScanTest, FailingChannelEndsRowWhateverItsPosition) {
  for (int channel = 0; channel < 3; ++channel) {
    ImageDescriptor pattern = SolidImage(3, 1, kInk);
    SetPixel(pattern, 0, 0, kCorner);
    ImageDescriptor screen = SolidImage(3, 1, kInk);
    screen.Pixel(1, 0)[channel] ^= 0x80;
    EXPECT_EQ(Scan(screen, pattern, 0), (Hits{{0, 0, 0}, {1, 0, 100}}))
        << "channel " << channel;
  }
}

TEST_P(BandScanTest, ClipsAtRightAndBottomEdges) {
  // 3 x 2 pattern of ink; the screen is ink too, so every compared pixel
  // matches and the score is 100 wherever something is compared.
  ImageDescriptor pattern = SolidImage(3, 2, kInk);
  SetPixel(pattern, 0, 0, kCorner);
  ImageDescriptor screen = SolidImage(4, 3, kInk);
  // The last column compares nothing; every other candidate is a hit.
  Hits expected;
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) expected.push_back({x, y, 100});
  }
  EXPECT_EQ(Scan(screen, pattern), expected);
  // x = width - 2 compares pattern column 1 only: make that fail in row 1.
  SetPixel(screen, 3, 1, kOther);
  const Hits hits = Scan(screen, pattern, 0);
  EXPECT_EQ(hits[2], (FoundItem{2, 0, 50}));   // rows 0 and 1: 1 of 2
  EXPECT_EQ(hits[5], (FoundItem{2, 1, 50}));   // screen rows 1 and 2
  EXPECT_EQ(hits[8], (FoundItem{2, 2, 100}));  // bottom clipped: row 2 alone
}

TEST_P(BandScanTest, ZoneDoesNotClip) {
  // Only candidate (0, 0) is in the zone, yet it compares the whole pattern.
  ImageDescriptor pattern = SolidImage(3, 3, kInk);
  SetPixel(pattern, 0, 0, kCorner);
  ImageDescriptor screen = SolidImage(3, 3, kInk);
  SetPixel(screen, 2, 2, kOther);
  const Hits hits = ScanZone(screen, pattern, {0, 0, 1, 1}, 0);
  EXPECT_EQ(hits, (Hits{{0, 0, 5.0 / 6.0 * 100}}));
}

TEST_P(BandScanTest, NarrowPatternsCompareNothing) {
  const ImageDescriptor screen = SolidImage(5, 4, kInk);
  EXPECT_EQ(Scan(screen, SolidImage(1, 3, kOther), 0), Hits{});
  // A one-row pattern compares row 0 from column 1 on.
  ImageDescriptor oneRow = SolidImage(3, 1, kInk);
  SetPixel(oneRow, 0, 0, kOther);
  EXPECT_EQ(Scan(screen, oneRow, 100).size(), 4u * 4u);
}

TEST_P(BandScanTest, AccuracyLimits) {
  ImageDescriptor pattern = SolidImage(2, 2, kInk);
  SetPixel(pattern, 0, 0, kCorner);
  ImageDescriptor screen = SolidImage(2, 2, kInk);
  SetPixel(screen, 1, 0, kOther);
  EXPECT_EQ(Scan(screen, pattern, 100), (Hits{{0, 1, 100}}));
  EXPECT_EQ(Scan(screen, pattern, 0), (Hits{{0, 0, 50}, {0, 1, 100}}));
  EXPECT_EQ(Scan(screen, pattern, std::numeric_limits<double>::quiet_NaN()),
            Hits{});
}

// A 2 x n pattern over a 2 x n screen: one candidate, which compares column 1
// of every row; the first `matched` rows match.
Hits ScoreOfRows(ScanEngine engine, int rows, int matched, double accuracy) {
  ImageDescriptor pattern = SolidImage(2, rows, kInk);
  SetPixel(pattern, 0, 0, kCorner);
  ImageDescriptor screen = SolidImage(2, rows, kInk);
  for (int y = matched; y < rows; ++y) SetPixel(screen, 1, y, kOther);
  return Search({&screen, &pattern, {0, 0, 1, 1}, accuracy, -1, 0},
                {.engine = engine, .processorCount = 1});
}

TEST_P(BandScanTest, ScoreIsQuotientTimesHundred) {
  // 29 / 50 * 100 is 57.99999999999999: it fails 58.
  EXPECT_EQ(ScoreOfRows(GetParam().engine, 50, 29, 58), Hits{});
  EXPECT_EQ(ScoreOfRows(GetParam().engine, 50, 29, 57.9),
            (Hits{{0, 0, 57.99999999999999}}));
  // 7 / 25 * 100 is 28.000000000000004: it passes 28.
  EXPECT_EQ(ScoreOfRows(GetParam().engine, 25, 7, 28),
            (Hits{{0, 0, 28.000000000000004}}));
}

TEST_P(BandScanTest, DeviationUsesScreenValueFirst) {
  ImageDescriptor pattern = SolidImage(2, 1, kCorner);
  SetPixel(pattern, 1, 0, {131, 131, 131});
  ImageDescriptor screen = SolidImage(2, 1, {128, 128, 128});
  EXPECT_EQ(Scan(screen, pattern, 100, -1, 0), Hits{});
  EXPECT_EQ(Scan(screen, pattern, 100, -1, 1), (Hits{{0, 0, 100}}));
  // Swapped: screen 131, pattern 128 lies outside deviation 1.
  SetPixel(pattern, 1, 0, {128, 128, 128});
  SetPixel(screen, 1, 0, {131, 131, 131});
  EXPECT_EQ(Scan(screen, pattern, 100, -1, 1), Hits{});
  EXPECT_EQ(Scan(screen, pattern, 100, -1, 2), (Hits{{0, 0, 100}}));
}

TEST_P(BandScanTest, HitLimitIsTestedBeforeEachRow) {
  ImageDescriptor screen = SolidImage(6, 3, kCorner);
  for (int y = 0; y < 3; ++y) {
    for (int x = 1; x < 5; ++x) SetPixel(screen, x, y, kInk);
  }
  const ImageDescriptor pattern = CornerAndInk();
  // Four hits a row; the row of the limit's hit is finished.
  EXPECT_EQ(Scan(screen, pattern, 80, 1).size(), 4u);
  EXPECT_EQ(Scan(screen, pattern, 80, 4).size(), 4u);
  EXPECT_EQ(Scan(screen, pattern, 80, 5).size(), 8u);
  EXPECT_EQ(Scan(screen, pattern, 80, 0).size(), 12u);
  EXPECT_EQ(Scan(screen, pattern, 80, -7).size(), 12u);
}

TEST_P(BandScanTest, EmptyRangesGiveNothing) {
  const ImageDescriptor screen = SolidImage(4, 4, kInk);
  const ImageDescriptor pattern = CornerAndInk();
  EXPECT_EQ(ScanZone(screen, pattern, {0, 2, 4, 2}, 0), Hits{});
  EXPECT_EQ(ScanZone(screen, pattern, {2, 0, 2, 4}, 0), Hits{});
  EXPECT_EQ(ScanZone(screen, pattern, {0, 3, 4, 1}, 0), Hits{});
}

TEST_P(BandScanTest, RowPaddingIsNeverRead) {
  // Padding bytes hold 0xEE; packed and padded images give the same hits.
  const ImageDescriptor packed = ::tarvex::testing::RandomImage(9, 7, 5);
  const ImageDescriptor padded = ::tarvex::testing::RandomImage(9, 7, 5, 3, 40);
  const ImageDescriptor pattern = ::tarvex::testing::Crop(packed, 2, 2, 4, 3);
  EXPECT_EQ(Scan(packed, pattern, 50), Scan(padded, pattern, 50));
  EXPECT_FALSE(Scan(packed, pattern, 50).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Scans, BandScanTest,
    ::testing::Values(NamedScan{"Reference", ScanEngine::kReference},
                      NamedScan{"Engine", ScanEngine::kVector}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tarvex
