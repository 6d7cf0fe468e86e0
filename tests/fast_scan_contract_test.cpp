// The vectorised scan reads the tolerance table's rule, not its entries, so
// it may do so only for deviations that one fill wrote completely. In this
// process the table is never filled whole for deviations above 0.
#include <gtest/gtest.h>

#include "search/fast_band_scan.h"
#include "search/reference_band_scan.h"
#include "search/tolerance_table.h"
#include "support/image_fixtures.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Crop;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::SolidImage;

// Every entry but screen values 100-109 x pattern values 100-109, in blocks.
void FillAllButOneBlock() {
  BuildToleranceTable(0, 100, 0, 256, 100);
  BuildToleranceTable(110, 256, 0, 256, 100);
  BuildToleranceTable(100, 110, 0, 100, 100);
  BuildToleranceTable(100, 110, 110, 256, 100);
}

TEST(FastScanContractTest, TableFilledInBlocksIsNotTakenForTheRule) {
  FillAllButOneBlock();
  EXPECT_FALSE(ToleranceTableComplete(10));
  // Screen 104 against pattern 105 lies in the empty block: no match there,
  // although deviation 10's rule accepts it.
  const ImageDescriptor pattern = SolidImage(2, 1, {105, 105, 105});
  const ImageDescriptor screen = SolidImage(2, 1, {104, 104, 104});
  const auto want =
      ReferenceSearchBand(0, 0, 2, 1, &screen, &pattern, 100, -1, 10);
  EXPECT_TRUE(want.empty());
  EXPECT_EQ(FastSearchBand(0, 0, 2, 1, &screen, &pattern, 100, -1, 10), want);
  EXPECT_EQ(FastSearchZone(3, 0, 0, 2, 1, &screen, &pattern, 100, -1, 10),
            want);
}

TEST(FastScanContractTest, OnlyCompletelyFilledDeviationsUseTheRule) {
  FillAllButOneBlock();
  BuildToleranceTable(0, 256, 0, 256, 0);
  EXPECT_TRUE(ToleranceTableComplete(0));
  EXPECT_FALSE(ToleranceTableComplete(1));
  EXPECT_FALSE(ToleranceTableComplete(101));
  const ImageDescriptor screen = RandomImage(60, 12, 8, 2);
  const ImageDescriptor pattern = Crop(screen, 3, 3, 5, 4);
  for (const int deviation : {0, 5}) {
    EXPECT_EQ(
        FastSearchBand(0, 0, 60, 12, &screen, &pattern, 50, -1, deviation),
        ReferenceSearchBand(0, 0, 60, 12, &screen, &pattern, 50, -1, deviation))
        << deviation;
  }
}

}  // namespace
}  // namespace tarvex
