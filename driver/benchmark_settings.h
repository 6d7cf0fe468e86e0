// The run's settings as read from the command line: the record, its limits
// and the engines it asks for.
#pragma once

#include <cstdint>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "search/search.h"

namespace tarvex {

// The most runs a benchmark makes in all: warm-ups and timed runs of every
// engine.
inline constexpr std::int64_t kMaxRuns = 1'000'000;

// --n auto's bounds, per engine.
inline constexpr int kAutoLeastRuns = 10;
inline constexpr double kAutoLeastSearchSeconds = 1;
inline constexpr int kAutoMostRuns = 1000;

struct BenchmarkSettings {
  std::string screenFilePath;
  std::string patternFilePath;
  // Every pattern, the first of them patternFilePath: --i given more than
  // once searches each pattern on the same screen in every run.
  std::vector<std::string> patternFilePaths;
  // Search zone before it is resolved against the screen: [x1, x2) x [y1, y2),
  // -1 in x2 or y2 standing for the screen's width or height.
  int x1 = 0;
  int y1 = 0;
  int x2 = -1;
  int y2 = -1;
  double accuracy = 80;    // percent, 0..100 (or not a number)
  int colorDeviation = 0;  // 0..100
  int maxFoundCount = -1;  // 0 or below: all hits
  bool showResults = false;

  // Which hits are reported, only when asked for; the defaults are the
  // specified search.
  ScoreRule score = ScoreRule::kSpecified;  // --score
  // --mask alpha[:T]: the pattern pixels of alpha T or more are compared
  // (T 1..255, 255 for alpha alone); --mask FILE: the pixels that are not
  // black in FILE, an image of the pattern's size.
  std::optional<int> maskAlpha;
  std::optional<std::string> maskPath;
  // --distinct: of hits whose rectangles overlap, the best-scored is kept.
  bool distinct = false;

  // Measuring beyond one run, only when asked for; without these options
  // the report is the single run's.
  int timedRuns = 1;   // --n: runs measured, each loading both images again
  int warmupRuns = 0;  // --w: runs before them, not measured
  // --e: the scan; both alternates the two engines run by run (timedRuns
  // and warmupRuns each) and compares them.
  ScanEngine engine = ScanEngine::kVector;
  bool bothEngines = false;
  // --n auto: timed runs until each engine has at least kAutoLeastRuns
  // and kAutoLeastSearchSeconds of searching, kAutoMostRuns at most.
  bool autoRuns = false;
  bool statistics = false;                  // any of --n, --w, --e given
  std::optional<std::string> jsonPath;      // --json: every sample, as JSON
  std::optional<std::string> markPath;      // --mark: the screen with the hits
  std::optional<std::string> csvPath;       // --csv: a line a sample
  std::optional<std::string> markdownPath;  // --markdown: the statistics
  std::optional<std::string> comparePath;   // --compare: a saved --json
  double noisePercent = 2;  // --noise: changes within it are no change
  // --processors: the processors the run is pinned to, ascending; the
  // search's processor count follows from them.
  std::vector<int> processors;
  // --sweep KEY=V1,V2,...: the benchmark once per value of KEY
  // (processors, d or a), in rounds.
  struct Sweep {
    std::string key;
    std::vector<std::string> values;
  };
  std::optional<Sweep> sweep;
  // --fail-if-slower: a verdict of "slower" by more than this percent in
  // the phase named (a JSON phase key: search, screenLoad, patternLoad,
  // total) ends the program with status 22.
  std::optional<double> failSlowerPercent;
  std::string failSlowerPhase = "search";
  // --x11: the screen image is captured from this X11 display at every run
  // (empty: $DISPLAY's), in place of --s.
  std::optional<std::string> x11Display;
  std::optional<std::string> saveCapturePath;  // --save-capture: the first
  // --x11-timeout: the longest one answer of the X server may take, in
  // seconds.
  double x11TimeoutSeconds = 10;
};

// The engines a benchmark runs, in the order they alternate.
inline std::vector<ScanEngine> EnginesOf(const BenchmarkSettings& settings) {
  if (settings.bothEngines)
    return {ScanEngine::kVector, ScanEngine::kReference};
  return {settings.engine};
}

}  // namespace tarvex
