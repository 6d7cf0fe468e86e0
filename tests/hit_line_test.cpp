#include "driver/hit_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

namespace tarvex {
namespace {

// The line as the report's stream writes it.
std::string StreamLine(const FoundItem& hit) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "X: " << hit.x << ", Y: " << hit.y << ", accuracy: " << hit.accuracy
      << "\n";
  return out.str();
}

TEST(HitLineTest, EqualsTheStreamsDefaultFormat) {
  std::vector<FoundItem> hits = {{0, 0, 100},
                                 {-1, 2147483647, 0},
                                 {5, 7, 84.61538461538461},
                                 {1, 1, 1e-05},
                                 {2, 3, 0.0001},
                                 {3, 4, 57.99999999999999},
                                 {4, 5, 28.000000000000004},
                                 {6, 7, 99.99995},
                                 {8, 9, 3.4602076124567477e-05},
                                 {10, 11, 100.0 / 3}};
  // Scores as the scans make them: matched / compared * 100.
  std::mt19937 random(7);
  for (int n = 0; n < 20000; ++n) {
    const int compared = 1 + static_cast<int>(random() % 3000000);
    const int matched = static_cast<int>(random() % (compared + 1));
    hits.push_back({static_cast<int>(random() % 4000),
                    static_cast<int>(random() % 3000),
                    static_cast<double>(matched) / compared * 100});
  }
  // With remembered scores: every hit twice, apart and in a row, so that
  // slots are both found and taken over by other scores.
  ScoreTexts scores;
  for (int pass = 0; pass < 2; ++pass) {
    for (const FoundItem& hit : hits) {
      std::string line;
      AppendHitLine(line, hit);
      ASSERT_EQ(line, StreamLine(hit)) << hit.accuracy;
      for (int again = 0; again < 2; ++again) {
        std::string remembered;
        AppendHitLine(remembered, hit, scores);
        ASSERT_EQ(remembered, line) << hit.accuracy;
      }
    }
  }
}

}  // namespace
}  // namespace tarvex
