#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "driver/settings_reader.h"
#include "support/run_program.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Lines;

const std::vector<std::string> kBanner = {
    "Tarvex benchmark v. 0.0.0a " TARVEX_BANNER_WORDS,
    "-----------------------------"};

struct Outcome {
  SettingsOutcome result;
  std::vector<std::string> lines;  // after the banner
};

// Takes the words by value because ReadSettings wants writable char pointers, and these point into
// the strings held here.
Outcome Read(std::vector<std::string> words) {
  words.insert(words.begin(), "prog");
  std::vector<char*> pointers;
  // Pointers are taken after the program name is inserted, as the insertion moves the strings and
  // would leave earlier pointers stale.
  for (std::string& word : words) pointers.push_back(word.data());
  std::ostringstream out;
  // Braced initialisers are evaluated from left to right, so ReadSettings has written its text
  // before out.str() is read. With parentheses around the arguments that order would not be
  // assured.
  Outcome outcome{
      ReadSettings(static_cast<int>(pointers.size()), pointers.data(), out),
      Lines(out.str())};
  // Returning here keeps begin() + 2 below within the vector. ADD_FAILURE is used because the
  // ASSERT macros cannot return a value from a non-void function.
  if (outcome.lines.size() < 2) {
    ADD_FAILURE() << "no banner in: " << out.str();
    return outcome;
  }
  EXPECT_EQ(std::vector<std::string>(outcome.lines.begin(),
                                     outcome.lines.begin() + 2),
            kBanner);
  outcome.lines.erase(outcome.lines.begin(), outcome.lines.begin() + 2);
  return outcome;
}

// Takes texts, not numbers, because the echoed form can differ from the value given: 99.9999999 is
// echoed as "100" and 0.00001 as "1e-05". It fits cases that set all three options; defaults are
// worded differently.
std::vector<std::string> Echoes(const std::string& accuracy,
                                const std::string& deviation,
                                const std::string& count) {
  return {"Accuracy: set to " + accuracy,
          "Color deviation (absolute): set to " + deviation,
          "Max found images count: set to " + count,
          "",
          "",
          "",
          "Benchmark start...."};
}

struct OutputCase {
  std::vector<std::string> arguments;
  int status;
  std::vector<std::string> lines;  // after the banner
};

class ReadSettingsOutputTest : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ReadSettingsOutputTest, WritesLinesAndStatus) {
  const OutputCase& c = GetParam();
  const Outcome outcome = Read(c.arguments);
  EXPECT_EQ(outcome.result.exitStatus, c.status);
  // The settings are handed on exactly when the start is announced.
  const bool started = std::find(c.lines.begin(), c.lines.end(),
                                 "Benchmark start....") != c.lines.end();
  EXPECT_EQ(outcome.result.settings.has_value(), started);
  EXPECT_EQ(outcome.lines, c.lines);
}

// The usage text as specified, the one copy that checks the program's.
const std::vector<std::string> kUsage = {
    "Usage: ",
    "\ttarvex_benchamark_<Debug|Release>_<x86|x64> <options>",
    "Options:",
    "\t--s <filePath> - load screen image from file",
    "",
    "\t--i <filePath> - load pattern image from file",
    "",
    "\t--z <x1> <y1> <x2> <y2> - set search zone (default: 0, 0, <screen "
    "width>, <screen height>)",
    "",
    "\t--a <0.0-100.0> - set search accuracy (default: 80)",
    "",
    "\t--d <0-100> - set color deviation (absolute, default: 0)",
    "",
    "\t--sr - show results",
    "",
    "\t--c <N> - set max possible found images (default: -1 - all possible)"};

// The screen path is checked before the pattern path, so an empty command line ends with status 3
// and this line alone, not with 4.
const std::string kNoScreen = "Screen image file path is not defined";
const std::string kNoPattern = "Pattern image file path is not defined";
const std::string kDefaultAccuracy = "Accuracy: set to default";

// The cases also fix the order of work. --h wins over a bad --a value. A bad --z leaves no echo
// line, while a bad --d comes after the accuracy line and a bad --c after two. Accuracy and
// deviation are clamped to 0 to 100, so 150 becomes 100 and -3 becomes 0, but a count of -5 is
// kept. A deviation of 7.9 is read as 7. A following option is not taken as a value, so "--d --c
// 1" lacks one, whereas "-5" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettingsOutputTest,
    ::testing::Values(
        OutputCase{{}, 3, {kNoScreen}}, OutputCase{{"--h"}, 0, kUsage},
        OutputCase{{"--a", "abc", "--h", "--s"}, 0, kUsage},
        OutputCase{{"--i", "b.png"}, 3, {kNoScreen}},
        OutputCase{{"--s", "a.png"}, 4, {kNoPattern}},
        // A path option without a value counts as absent.
        OutputCase{{"--i", "b.png", "--s"}, 3, {kNoScreen}},
        OutputCase{{"--s", "a.png", "--i"}, 4, {kNoPattern}},
        OutputCase{
            {"--s", "a.png", "--i", "b.png"},
            0,
            {kDefaultAccuracy, "Color deviation (absolute): set to default",
             "Max found images count: set to default", "", "", "",
             "Benchmark start...."}},
        OutputCase{
            {"--s", "a", "--i", "b", "--a", "150", "--d", "250", "--c", "0"},
            0,
            Echoes("100", "100", "0")},
        OutputCase{
            {"--s", "a", "--i", "b", "--a", "-5", "--d", "-3", "--c", "-5"},
            0,
            Echoes("0", "0", "-5")},
        OutputCase{
            {"--s", "a", "--i", "b", "--a", "62.5", "--d", "7.9", "--c", "12"},
            0,
            Echoes("62.5", "7", "12")},
        OutputCase{{"--s", "a", "--i", "b", "--a", "99.9999999", "--d", "1",
                    "--c", "1"},
                   0,
                   Echoes("100", "1", "1")},
        OutputCase{
            {"--s", "a", "--i", "b", "--a", "0.00001", "--d", "1", "--c", "1"},
            0,
            Echoes("1e-05", "1", "1")},
        OutputCase{
            {"--s", "a", "--i", "b", "--a", "nan", "--d", "1", "--c", "1"},
            0,
            Echoes("nan", "1", "1")},
        // Values that cannot be used end the phase with status 8, keeping
        // the lines already written.
        OutputCase{
            {"--s", "a", "--i", "b", "--d", "abc"},
            8,
            {kDefaultAccuracy, "Invalid value of --d: invalid stoi argument"}},
        OutputCase{{"--s", "a", "--i", "b", "--a", "x"},
                   8,
                   {"Invalid value of --a: invalid stod argument"}},
        OutputCase{{"--s", "a", "--i", "b", "--a", "1e400"},
                   8,
                   {"Invalid value of --a: stod argument out of range"}},
        OutputCase{
            {"--s", "a", "--i", "b", "--c", "3000000000"},
            8,
            {kDefaultAccuracy, "Color deviation (absolute): set to default",
             "Invalid value of --c: stoi argument out of range"}},
        OutputCase{{"--s", "a", "--i", "b", "--z", "1", "y"},
                   8,
                   {"Invalid value of --z: invalid stoi argument"}},
        OutputCase{
            {"--s", "a", "--i", "b", "--a"}, 8, {"Missing value of --a"}},
        OutputCase{{"--s", "a", "--i", "b", "--d", "--c", "1"},
                   8,
                   {kDefaultAccuracy, "Missing value of --d"}}));

TEST(ReadSettingsTest, DefaultRecord) {
  // The unknown option --q and its word are passed over without an error.
  const Outcome outcome = Read({"--s", "a.png", "--i", "b.png", "--q", "1"});
  ASSERT_TRUE(outcome.result.settings);
  const BenchmarkSettings& s = *outcome.result.settings;
  EXPECT_EQ(s.screenFilePath, "a.png");
  EXPECT_EQ(s.patternFilePath, "b.png");
  EXPECT_EQ(std::vector<int>({s.x1, s.y1, s.x2, s.y2}),
            std::vector<int>({0, 0, -1, -1}));
  EXPECT_EQ(s.accuracy, 80);
  EXPECT_EQ(s.colorDeviation, 0);
  EXPECT_EQ(s.maxFoundCount, -1);
  EXPECT_FALSE(s.showResults);
}

struct ZoneCase {
  std::vector<std::string> zone;
  std::vector<int> edges;
};
class ReadSettingsZoneTest : public ::testing::TestWithParam<ZoneCase> {};
TEST_P(ReadSettingsZoneTest, ReadsEdges) {
  // --z comes last, so the case without zone words ends in a bare --z. That keeps the default
  // edges, unlike a bare --a, which ends with status 8. Missing edges keep their defaults, and a
  // fifth word is ignored even if it is no number.
  std::vector<std::string> words = {"--s", "a", "--i", "b", "--z"};
  words.insert(words.end(), GetParam().zone.begin(), GetParam().zone.end());
  const Outcome outcome = Read(words);
  ASSERT_TRUE(outcome.result.settings);
  const BenchmarkSettings& s = *outcome.result.settings;
  EXPECT_EQ(std::vector<int>({s.x1, s.y1, s.x2, s.y2}), GetParam().edges);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettingsZoneTest,
    ::testing::Values(ZoneCase{{}, {0, 0, -1, -1}},
                      ZoneCase{{"10", "20"}, {10, 20, -1, -1}},
                      ZoneCase{{"1", "2", "3", "4", "5"}, {1, 2, 3, 4}},
                      ZoneCase{{"1", "2", "3", "4", "junk"}, {1, 2, 3, 4}},
                      ZoneCase{{"-7", "-8", "-2", "-9"}, {-7, -8, -2, -9}}));

TEST(ReadSettingsTest, KeepsValuesAsRead) {
  // The stray x.png words must change nothing: --s takes one word and --sr takes none. The
  // accuracy is stored unrounded although its echo reads 100.
  const Outcome outcome = Read({"--s", "a.png", "x.png", "--i", "c.png", "--a",
                                "99.9999999", "--sr", "x.png"});
  ASSERT_TRUE(outcome.result.settings);
  EXPECT_EQ(outcome.result.settings->screenFilePath, "a.png");
  EXPECT_EQ(outcome.result.settings->accuracy, 99.9999999);
  EXPECT_TRUE(outcome.result.settings->showResults);
}

TEST(ReadSettingsTest, NaNAccuracyIsNotClamped) {
  const Outcome outcome = Read({"--s", "a", "--i", "b", "--a", "nan"});
  ASSERT_TRUE(outcome.result.settings);
  // NaN is unequal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(std::isnan(outcome.result.settings->accuracy));
}

TEST(ReadSettingsTest, NullArgumentsEndWithStatusOneAndNoBanner) {
  std::ostringstream out;
  EXPECT_EQ(ReadSettings(1, nullptr, out).exitStatus, 1);
  EXPECT_EQ(out.str(), "Arguments are nullptr\n");

  char program[] = "prog";
  // The count and the array are valid here but the entry at index 1 is null, and the message names
  // that index.
  char* vector[] = {program, nullptr, program};
  std::ostringstream second;
  EXPECT_EQ(ReadSettings(3, vector, second).exitStatus, 1);
  EXPECT_EQ(second.str(), "Argument1 is nullptr\n");
}

}  // namespace
}  // namespace tarvex
