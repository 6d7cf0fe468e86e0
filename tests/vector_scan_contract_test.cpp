// The vectorised scan reads the tolerance table's rule, not its entries, so
// it may do so only for deviations that one fill wrote completely; otherwise
// the reference scan runs in its place, and the search says so. In this
// process the table is never filled whole for deviations above 0.
#include <gtest/gtest.h>

#include "search/search.h"
#include "search/tolerance_table.h"
#include "support/image_fixtures.h"
#include "support/search_queries.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Crop;
using ::tarvex::testing::Query;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::ReferenceHits;
using ::tarvex::testing::SolidImage;

// Every entry but screen values 100-109 x pattern values 100-109, in blocks.
void FillAllButOneBlock() {
  BuildToleranceTable(0, 100, 0, 256, 100);
  BuildToleranceTable(110, 256, 0, 256, 100);
  BuildToleranceTable(100, 110, 0, 100, 100);
  BuildToleranceTable(100, 110, 110, 256, 100);
}

TEST(VectorScanContractTest, TableFilledInBlocksIsNotTakenForTheRule) {
  FillAllButOneBlock();
  EXPECT_FALSE(CurrentToleranceTable().IsComplete(10));
  // Screen 104 against pattern 105 lies in the empty block: no match there,
  // although deviation 10's rule accepts it.
  const ImageDescriptor pattern = SolidImage(2, 1, {105, 105, 105});
  const ImageDescriptor screen = SolidImage(2, 1, {104, 104, 104});
  const SearchQuery query = Query(screen, pattern, {0, 0, 2, 1}, 100, -1, 10);
  const auto want = ReferenceHits(query);
  EXPECT_TRUE(want.empty());
  for (const int processors : {1, 3}) {
    SearchReport report;
    EXPECT_EQ(Search(query, {.processorCount = processors, .report = &report}),
              want);
    EXPECT_EQ(report.engineRun, ScanEngine::kReference);
    ASSERT_NE(report.fallbackReason, nullptr);
    EXPECT_NE(std::string(report.fallbackReason).find("tolerance table"),
              std::string::npos);
    EXPECT_EQ(report.instructionSet, nullptr);
  }
}

TEST(VectorScanContractTest, OnlyCompletelyFilledDeviationsUseTheRule) {
  FillAllButOneBlock();
  BuildToleranceTable(0, 256, 0, 256, 0);
  const ToleranceTableView table = CurrentToleranceTable();
  EXPECT_TRUE(table.IsComplete(0));
  EXPECT_FALSE(table.IsComplete(1));
  EXPECT_FALSE(table.IsComplete(101));
  EXPECT_FALSE(table.IsComplete(-1));
  const ImageDescriptor screen = RandomImage(60, 12, 8, 2);
  const ImageDescriptor pattern = Crop(screen, 3, 3, 5, 4);
  for (const int deviation : {0, 5}) {
    const SearchQuery query =
        Query(screen, pattern, {0, 0, 60, 12}, 50, -1, deviation);
    SearchReport report;
    EXPECT_EQ(Search(query, {.processorCount = 1, .report = &report}),
              ReferenceHits(query))
        << deviation;
    EXPECT_EQ(report.engineRun,
              deviation == 0 ? ScanEngine::kVector : ScanEngine::kReference);
  }
}

}  // namespace
}  // namespace tarvex
