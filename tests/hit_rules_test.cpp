// The opt-in hit rules as a user meets them: distinct hits, the strict
// score and masks on the command line, their refusals and their JSON.
#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "imaging/image_writers.h"
#include "search/search.h"
#include "support/image_fixtures.h"
#include "support/program_runs.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Bgr;
using ::tarvex::testing::Paste;
using ::tarvex::testing::RandomImage;
using ::tarvex::testing::RunBenchmark;
using ::tarvex::testing::SetPixel;
using ::tarvex::testing::SolidImage;
using ::tarvex::testing::TempDir;

TEST(DistinctHitsTest, KeepsTheBestOfOverlappingHitsInRowOrder) {
  struct Case {
    const char* name;
    std::vector<FoundItem> hits;
    std::vector<FoundItem> want;
  };
  // Rectangles 4 x 3.
  const Case cases[] = {
      {"none", {}, {}},
      {"a better neighbour wins",
       {{10, 10, 90}, {11, 10, 99}, {12, 11, 95}},
       {{11, 10, 99}}},
      {"equal scores: the first in row order",
       {{5, 5, 90}, {6, 5, 90}, {5, 6, 90}},
       {{5, 5, 90}}},
      {"touching edges do not overlap",
       {{0, 0, 80}, {4, 0, 90}, {0, 3, 85}, {3, 2, 70}},
       {{0, 0, 80}, {4, 0, 90}, {0, 3, 85}}},
      // The middle hit is left out by the best one, so the first stays
      // although it overlaps the middle one: left-out hits remove nothing.
      {"a chain keeps its ends",
       {{0, 0, 80}, {3, 0, 85}, {6, 0, 99}},
       {{0, 0, 80}, {6, 0, 99}}},
      {"far apart and at large coordinates",
       {{0, 0, 50}, {100000, 0, 60}, {3, 2, 40}, {100003, 2, 70}},
       {{0, 0, 50}, {100003, 2, 70}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DistinctHits(c.hits, 4, 3), c.want) << c.name;
  }
}

TEST(DistinctHitsTest, AMillionHitsOfAFloodKeepOnePerPatternArea) {
  std::vector<FoundItem> hits;
  for (int y = 0; y < 1000; ++y) {
    for (int x = 0; x < 1000; ++x) hits.push_back({x, y, 80});
  }
  const std::vector<FoundItem> kept = DistinctHits(hits, 10, 10);
  // Equal scores: the first in row order wins each 10 x 10 area.
  ASSERT_EQ(kept.size(), 100u * 100u);
  EXPECT_EQ(kept[1], (FoundItem{10, 0, 80}));
  EXPECT_EQ(kept[100], (FoundItem{0, 10, 80}));
}

// A 60 x 40 white screen with the 8 x 8 pattern, white with a black 4 x 4
// square in its middle, at (10, 10) and (40, 25). Under the strict score
// a copy shifted by a pixel across or down scores 87.5 (8 pixels fail),
// plain white 75.
struct Scene {
  ImageDescriptor screen = SolidImage(60, 40, {255, 255, 255});
  ImageDescriptor pattern = SolidImage(8, 8, {255, 255, 255});
  Scene() {
    Paste(pattern, SolidImage(4, 4, {0, 0, 0}), 2, 2);
    Paste(screen, pattern, 10, 10);
    Paste(screen, pattern, 40, 25);
  }
};

class HitRulesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePngFile(dir.Path("screen.png"), scene.screen);
    WritePngFile(dir.Path("pattern.png"), scene.pattern);
  }
  std::vector<std::string> Images() const {
    return {"--s", dir.Path("screen.png"), "--i", dir.Path("pattern.png")};
  }
  std::vector<std::string> With(std::vector<std::string> more) const {
    std::vector<std::string> arguments = Images();
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }
  TempDir dir;
  Scene scene;
};

// The lines of the report that list hits.
std::vector<std::string> HitLines(const std::string& output) {
  std::vector<std::string> hits;
  for (const std::string& line : ::tarvex::testing::Lines(output)) {
    if (line.rfind("X: ", 0) == 0) hits.push_back(line);
  }
  return hits;
}

TEST_F(HitRulesProgramTest, StrictDistinctHitsAreTheTruePlacesOnly) {
  // At 80 % the strict score also accepts the true places shifted by a
  // pixel; --distinct keeps the true places, which score 100.
  const auto all =
      RunBenchmark(With({"--a", "80", "--score", "strict", "--sr"}));
  ASSERT_EQ(all.exitStatus, 0) << all.errors;
  const std::size_t found = HitLines(all.output).size();
  EXPECT_EQ(found, 10u);
  const auto strict =
      RunBenchmark(With({"--a", "80", "--score", "strict", "--distinct", "--sr",
                         "--e", "both", "--json", dir.Path("r.json")}));
  ASSERT_EQ(strict.exitStatus, 0) << strict.errors;
  EXPECT_EQ(HitLines(strict.output),
            (std::vector<std::string>{"X: 10, Y: 10, accuracy: 100",
                                      "X: 40, Y: 25, accuracy: 100"}));
  std::ifstream file(dir.Path("r.json"));
  const nlohmann::json json = nlohmann::json::parse(file);
  EXPECT_EQ(json["settings"]["score"], "strict");
  EXPECT_EQ(json["settings"]["distinct"], true);
  EXPECT_EQ(json["settings"]["mask"], nullptr);
  EXPECT_EQ(json["hitCount"], 2);
  EXPECT_EQ(json["distinctHits"]["kept"], 2);
  EXPECT_EQ(json["distinctHits"]["merged"], found - 2);
  EXPECT_NE(strict.errors.find("--distinct: "), std::string::npos)
      << strict.errors;
}

// The report without the lines of times, which differ run by run.
std::string Untimed(const std::string& output) {
  std::string kept;
  for (const std::string& line : ::tarvex::testing::Lines(output)) {
    if (line.find("[ms]") == std::string::npos) kept += line + "\n";
  }
  return kept;
}

TEST_F(HitRulesProgramTest, TheSpecifiedScoreNamedIsTheDefault) {
  const auto plain = RunBenchmark(With({"--sr", "--a", "50"}));
  const auto specified =
      RunBenchmark(With({"--sr", "--a", "50", "--score", "specified"}));
  ASSERT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(Untimed(specified.output), Untimed(plain.output));
  EXPECT_EQ(plain.errors, specified.errors);
}

// Writes `pattern` as an RGBA PNG whose pixels inside `transparent` (x, y,
// width, height) have alpha 0 and another colour.
void WriteRgbaPng(const std::string& path, const ImageDescriptor& pattern,
                  int x0, int y0, int width, int height) {
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < pattern.height; ++y) {
    for (int x = 0; x < pattern.width; ++x) {
      const std::uint8_t* p = pattern.Pixel(x, y);
      const bool clear =
          x >= x0 && x < x0 + width && y >= y0 && y < y0 + height;
      rgba.insert(rgba.end(), {clear ? std::uint8_t{200} : p[2], p[1],
                               clear ? std::uint8_t{7} : p[0],
                               clear ? std::uint8_t{0} : std::uint8_t{255}});
    }
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(pattern.width);
  image.height = static_cast<png_uint_32>(pattern.height);
  image.format = PNG_FORMAT_RGBA;
  ASSERT_NE(
      png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr),
      0);
}

TEST_F(HitRulesProgramTest, TransparentPixelsAreNotCompared) {
  // The pattern's right two columns are transparent, and coloured unlike
  // the screen: only the mask finds the true places at 100 %.
  WriteRgbaPng(dir.Path("icon.png"), scene.pattern, 6, 0, 2, 8);
  const std::vector<std::string> icon = {"--s",     dir.Path("screen.png"),
                                         "--i",     dir.Path("icon.png"),
                                         "--a",     "100",
                                         "--score", "strict",
                                         "--sr"};
  const auto unmasked = RunBenchmark(icon);
  ASSERT_EQ(unmasked.exitStatus, 0) << unmasked.errors;
  EXPECT_TRUE(HitLines(unmasked.output).empty());
  std::vector<std::string> masked = icon;
  masked.insert(masked.end(), {"--mask", "alpha", "--e", "both"});
  const auto found = RunBenchmark(masked);
  ASSERT_EQ(found.exitStatus, 0) << found.errors;
  EXPECT_EQ(HitLines(found.output),
            (std::vector<std::string>{"X: 10, Y: 10, accuracy: 100",
                                      "X: 40, Y: 25, accuracy: 100"}));
  EXPECT_NE(found.errors.find("compares 48 of the pattern's 64 pixels"),
            std::string::npos)
      << found.errors;
  // The same mask as a black and white file.
  ImageDescriptor maskImage = SolidImage(8, 8, {255, 255, 255});
  for (int y = 0; y < 8; ++y) {
    SetPixel(maskImage, 6, y, {0, 0, 0});
    SetPixel(maskImage, 7, y, {20, 90, 127});
  }
  WritePngFile(dir.Path("mask.png"), maskImage);
  std::vector<std::string> fromFile = icon;
  fromFile.insert(fromFile.end(), {"--mask", dir.Path("mask.png")});
  const auto byFile = RunBenchmark(fromFile);
  ASSERT_EQ(byFile.exitStatus, 0) << byFile.errors;
  EXPECT_EQ(HitLines(byFile.output), HitLines(found.output));
}

TEST_F(HitRulesProgramTest, UnusableMasksAndRulesAreRefused) {
  WritePngFile(dir.Path("small.png"), SolidImage(5, 8, {0, 0, 0}));
  WriteBmpFile(dir.Path("pattern.bmp"), scene.pattern);
  struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* line;  // the report's last line
  } const cases[] = {
      {With({"--mask", dir.Path("small.png")}), 21,
       "Couldn't use the mask. it is 5 x 8, the pattern 8 x 8"},
      {With({"--mask", dir.Path("missing.png")}), 21, nullptr},
      {{"--s", dir.Path("screen.png"), "--i", dir.Path("pattern.bmp"), "--mask",
        "alpha"},
       21,
       nullptr},
      {With({"--mask", "alpha:0"}), 8,
       "Invalid value of --mask: alpha:T takes T from 1 to 255"},
      {With({"--mask", "alpha:12x"}), 8, nullptr},
      {With({"--score", "exact"}), 8,
       "Invalid value of --score: specified or strict"},
      {With({"--mask", dir.Path("screen.png"), "--json",
             dir.Path("screen.png")}),
       15, nullptr},
  };
  for (const Case& c : cases) {
    const auto run = RunBenchmark(c.arguments);
    EXPECT_EQ(run.exitStatus, c.status) << run.output << run.errors;
    if (c.line != nullptr) {
      EXPECT_EQ(::tarvex::testing::LastLine(run.output), c.line);
    }
    EXPECT_FALSE(run.errors.empty());
  }
}

// The report's blocks of each pattern's search: from its "Pattern image
// load time" line to its "Total time elapsed" line, times left out.
std::vector<std::string> PatternBlocks(const std::string& output) {
  std::vector<std::string> blocks;
  bool inBlock = false;
  for (const std::string& line : ::tarvex::testing::Lines(output)) {
    if (line.rfind("Pattern image load time: ", 0) == 0) {
      blocks.emplace_back();
      inBlock = true;
    }
    if (!inBlock) continue;
    if (line.find("[ms]") == std::string::npos) blocks.back() += line + "\n";
    if (line.rfind("Total time elapsed: ", 0) == 0) inBlock = false;
  }
  return blocks;
}

TEST_F(HitRulesProgramTest, SeveralPatternsAreSearchedOnOneScreenInTurn) {
  // The pattern, and a 3 x 2 piece of it across its square's left edge.
  WritePngFile(dir.Path("piece.png"),
               ::tarvex::testing::Crop(scene.pattern, 1, 1, 3, 2));
  const std::string json = dir.Path("r.json");
  const auto both = RunBenchmark(
      {"--s", dir.Path("screen.png"), "--i", dir.Path("pattern.png"), "--i",
       dir.Path("piece.png"), "--sr", "--a", "100", "--n", "3", "--json", json,
       "--csv", dir.Path("r.csv")});
  ASSERT_EQ(both.exitStatus, 0) << both.errors;
  // Each block is the one a run of that pattern alone prints.
  std::vector<std::string> alone;
  for (const char* pattern : {"pattern.png", "piece.png"}) {
    const auto run = RunBenchmark({"--s", dir.Path("screen.png"), "--i",
                                   dir.Path(pattern), "--sr", "--a", "100"});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
    alone.push_back(PatternBlocks(run.output).at(0));
  }
  EXPECT_EQ(PatternBlocks(both.output), alone);
  const std::size_t pieces = HitLines(alone[1]).size();
  EXPECT_GT(pieces, 0u);
  EXPECT_NE(
      both.output.find("Pattern 2 of 2, \"" + dir.Path("piece.png") +
                       "\" (3 x 2, " + std::to_string(pieces) + " hits):"),
      std::string::npos)
      << both.output;
  std::ifstream file(json);
  const nlohmann::json report = nlohmann::json::parse(file);
  ASSERT_EQ(report["patterns"].size(), 2u);
  EXPECT_EQ(report["patterns"][1]["hitCount"], pieces);
  EXPECT_EQ(report["hitCount"], 2);
  ASSERT_EQ(report["engines"].size(), 2u);
  for (int pattern = 0; pattern < 2; ++pattern) {
    const nlohmann::json& engine = report["engines"][pattern];
    EXPECT_EQ(engine["pattern"], pattern);
    ASSERT_EQ(engine["samples"].size(), 3u);
    // The samples of one run share its screen load.
    EXPECT_EQ(engine["samples"][1]["screenLoadNs"],
              report["engines"][0]["samples"][1]["screenLoadNs"]);
    EXPECT_EQ(engine["samples"][2]["hitCount"], pattern == 0 ? 2u : pieces);
  }
  std::ifstream csv(dir.Path("r.csv"));
  std::string header, first, second;
  std::getline(csv, header);
  std::getline(csv, first);
  std::getline(csv, second);
  EXPECT_EQ(header.rfind("run,pattern,engine,warmup,", 0), 0u) << header;
  EXPECT_EQ(first.rfind("1,1,vector,", 0), 0u) << first;
  EXPECT_EQ(second.rfind("1,2,vector,", 0), 0u) << second;
}

TEST_F(HitRulesProgramTest, SeveralPatternsEndAtTheFirstThatFails) {
  // The second pattern does not load: the first is reported, then status 6.
  const auto missing =
      RunBenchmark({"--s", dir.Path("screen.png"), "--i",
                    dir.Path("pattern.png"), "--i", dir.Path("missing.png")});
  EXPECT_EQ(missing.exitStatus, 6) << missing.output;
  EXPECT_NE(missing.output.find("Found: "), std::string::npos);
  EXPECT_EQ(::tarvex::testing::LastLine(missing.output),
            "Couldn't open pattern file. GDI+ error. Code: 10.");
  const auto compare = RunBenchmark(
      {"--s", dir.Path("screen.png"), "--i", dir.Path("pattern.png"), "--i",
       dir.Path("pattern.png"), "--compare", dir.Path("base.json")});
  EXPECT_EQ(compare.exitStatus, 8);
  EXPECT_EQ(::tarvex::testing::LastLine(compare.output),
            "Invalid value of --compare: one pattern at a time");
}

}  // namespace
}  // namespace tarvex
