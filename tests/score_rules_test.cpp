// The opt-in score rules, the strict score and masks: what the plain scan
// scores on small fixtures, and the vectorised scan against it for every
// instruction set this processor runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "search/search.h"
#include "search/tolerance_table.h"
#include "support/image_fixtures.h"
#include "support/search_queries.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Bgr;
using ::tarvex::testing::Crop;
using ::tarvex::testing::Hits;
using ::tarvex::testing::Paste;
using ::tarvex::testing::Query;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::ReferenceHits;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;
using ::tarvex::testing::WholeScreen;

constexpr Bgr kWhite{255, 255, 255};
constexpr Bgr kBlack{0, 0, 0};
constexpr Bgr kRed{0, 0, 255};
constexpr Bgr kGrey{128, 128, 128};

class ScoreRulesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }
};

// The score of the one candidate at (0, 0) of a screen the pattern's size.
double OnlyScore(const ImageDescriptor& screen, const ImageDescriptor& pattern,
                 ScoreRule score, const std::vector<std::uint8_t>* mask) {
  SearchQuery query = Query(screen, pattern, {0, 0, 1, 1}, 0);
  query.score = score;
  query.comparedPixels = mask != nullptr ? mask->data() : nullptr;
  const Hits hits = ReferenceHits(query);
  return hits.empty() ? std::nan("") : hits.front().accuracy;
}

TEST_F(ScoreRulesTest, PlainScanScoresEachRuleAsDefined) {
  // Pattern: white, white, red, white over four grey pixels; its corner
  // colour, white, is skipped on the screen by the specified score.
  ImageDescriptor pattern = SolidImage(4, 2, kGrey);
  for (int i = 0; i < 4; ++i) SetPixel(pattern, i, 0, i == 2 ? kRed : kWhite);
  // Screen: white, black, red, black over black, grey, grey, white.
  ImageDescriptor screen = SolidImage(4, 2, kBlack);
  SetPixel(screen, 0, 0, kWhite);
  SetPixel(screen, 2, 0, kRed);
  SetPixel(screen, 1, 1, kGrey);
  SetPixel(screen, 2, 1, kGrey);
  SetPixel(screen, 3, 1, kWhite);
  // Row 0 fails at once at (1, 0); row 1 matches (1, 1) and (2, 1), and
  // skips the white (3, 1).
  EXPECT_DOUBLE_EQ(OnlyScore(screen, pattern, ScoreRule::kSpecified, nullptr),
                   2.0 / 3 * 100);
  // Strict: all 8 pixels, failing at (1, 0), (3, 0), (0, 1) and (3, 1).
  EXPECT_DOUBLE_EQ(OnlyScore(screen, pattern, ScoreRule::kStrict, nullptr), 50);
  // A mask that leaves (1, 0) and (0, 1) out: the specified row 0 now
  // reaches the red pixel and fails at (3, 0); strict fails at (3, 0) and
  // (3, 1) of 6.
  const std::vector<std::uint8_t> mask = {1, 0, 1, 1,  //
                                          0, 1, 1, 1};
  EXPECT_DOUBLE_EQ(OnlyScore(screen, pattern, ScoreRule::kSpecified, &mask),
                   3.0 / 4 * 100);
  EXPECT_DOUBLE_EQ(OnlyScore(screen, pattern, ScoreRule::kStrict, &mask),
                   4.0 / 6 * 100);
  // Nothing compared is never a hit, under either rule.
  const std::vector<std::uint8_t> none(8, 0);
  EXPECT_TRUE(
      std::isnan(OnlyScore(screen, pattern, ScoreRule::kStrict, &none)));
  EXPECT_TRUE(
      std::isnan(OnlyScore(screen, pattern, ScoreRule::kSpecified, &none)));
}

// A random mask of `image`'s size: each pixel compared with probability
// `share`.
std::vector<std::uint8_t> RandomMask(const ImageDescriptor& image,
                                     std::mt19937& random, double share) {
  std::bernoulli_distribution compared(share);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(image.width) *
                                 static_cast<std::size_t>(image.height));
  for (std::uint8_t& pixel : mask) pixel = compared(random) ? 1 : 0;
  return mask;
}

class RulesVectorScanTest : public ::testing::TestWithParam<std::int64_t> {
 protected:
  static void SetUpTestSuite() { BuildToleranceTable(0, 256, 0, 256, 100); }

  // Expects both scans to agree on `query` under every rule, with and
  // without `mask`, on one processor and on three.
  void ExpectSameUnderEveryRule(SearchQuery query,
                                const std::vector<std::uint8_t>& mask) {
    for (const ScoreRule score : {ScoreRule::kStrict, ScoreRule::kSpecified}) {
      for (const bool masked : {false, true}) {
        if (!masked && score == ScoreRule::kSpecified) continue;
        query.score = score;
        query.comparedPixels = masked ? mask.data() : nullptr;
        for (const int processors : {1, 3}) {
          // With a hit limit each band applies it by itself: the plain scan
          // in the same bands.
          const Hits want = Search(query, {.engine = ScanEngine::kReference,
                                           .processorCount = processors});
          SearchReport report;
          const Hits have = Search(query, {.processorCount = processors,
                                           .report = &report,
                                           .instructionSet = GetParam()});
          ASSERT_EQ(have, want)
              << InstructionSetName(GetParam()) << ", "
              << (score == ScoreRule::kStrict ? "strict" : "specified")
              << (masked ? ", masked" : "") << ", screen "
              << query.screen->width << "x" << query.screen->height
              << ", pattern " << query.pattern->width << "x"
              << query.pattern->height << ", zone " << query.zone.x1 << ","
              << query.zone.y1 << "," << query.zone.x2 << "," << query.zone.y2
              << ", accuracy " << query.accuracy << ", limit "
              << query.maxFoundCount << ", deviation " << query.colorDeviation
              << ", " << processors << " processors; have " << have.size()
              << " hits, want " << want.size();
          EXPECT_EQ(report.engineRun, ScanEngine::kVector);
        }
      }
    }
  }
};
INSTANTIATE_TEST_SUITE_P(Targets, RulesVectorScanTest,
                         ::testing::ValuesIn(InstructionSets()),
                         ::tarvex::testing::InstructionSetTestName());

TEST_P(RulesVectorScanTest, RandomScreensWithPlantedCopies) {
  std::mt19937 random(4321);
  for (int round = 0; round < 30; ++round) {
    const auto [screen, pattern] =
        ::tarvex::testing::RandomScreenWithCopies(random, 40, 8);
    const std::vector<std::uint8_t> mask = RandomMask(pattern, random, 0.7);
    for (const int deviation : {0, 20, 100}) {
      for (const double accuracy : {0.0, 60.0, 95.0, 100.0}) {
        ExpectSameUnderEveryRule(Query(screen, pattern, WholeScreen(screen),
                                       accuracy, -1, deviation),
                                 mask);
      }
    }
    // Hit limits, and zones that start inside the screen.
    const int x1 = static_cast<int>(random() % screen.width);
    const int y1 = static_cast<int>(random() % screen.height);
    ExpectSameUnderEveryRule(
        Query(screen, pattern, {x1, y1, screen.width, screen.height}, 50, 2,
              10),
        mask);
  }
}

TEST_P(RulesVectorScanTest, PatternsOfManyPixelsKeepExactBudgets) {
  // Over 255 pixels a candidate, so the 8-bit budgets run over several
  // chunks, on plain areas (the pattern's common colour last) and noise.
  std::mt19937 random(77);
  ImageDescriptor screen = RandomImage(200, 60, 8, 2);
  Paste(screen, SolidImage(90, 30, kWhite), 40, 10);
  ImageDescriptor pattern = Crop(screen, 30, 5, 45, 24);
  Paste(screen, pattern, 120, 30);
  const std::vector<std::uint8_t> mask = RandomMask(pattern, random, 0.9);
  for (const double accuracy : {30.0, 70.0, 90.0, 99.5}) {
    ExpectSameUnderEveryRule(
        Query(screen, pattern, WholeScreen(screen), accuracy, -1, 0), mask);
  }
}

TEST_P(RulesVectorScanTest, PatternsWiderThanTheScreenAndOnePixelWide) {
  std::mt19937 random(5);
  const ImageDescriptor screen = RandomImage(37, 9, 3, 2);
  const ImageDescriptor wide = RandomImage(70, 3, 4, 2);
  const ImageDescriptor column = Crop(screen, 5, 2, 1, 4);
  const ImageDescriptor dot = Crop(screen, 7, 7, 1, 1);
  for (const ImageDescriptor* pattern : {&wide, &column, &dot}) {
    const std::vector<std::uint8_t> mask = RandomMask(*pattern, random, 0.6);
    for (const double accuracy : {0.0, 50.0, 100.0}) {
      ExpectSameUnderEveryRule(
          Query(screen, *pattern, WholeScreen(screen), accuracy, -1, 0), mask);
    }
  }
}

}  // namespace
}  // namespace tarvex
