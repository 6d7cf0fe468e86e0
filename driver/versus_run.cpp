/*
 * Splits a command line at --vs and carries out the comparison it asks for. RunVersus first turns
 * away settings that do not fit and opens the JSON file if one is wanted, then starts a child
 * process for each block and keeps the samples by block and phase. From these it takes one B/A
 * ratio a pair for every phase not flagged cpu, prints the table, applies the bound of
 * --fail-if-slower and writes the JSON last. A child that fails ends the whole command, with no
 * table.
 */
#include "driver/versus_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>

#include "driver/child_runs.h"
#include "driver/comparison.h"
#include "driver/exit_status.h"
#include "driver/machine_description.h"
#include "driver/paired_statistics.h"
#include "driver/printable_text.h"
#include "driver/result_exports.h"
#include "driver/run_sample.h"
#include "driver/text_file.h"

namespace tarvex {
namespace {

using nlohmann::json;

// Blocks a side unless --n asks for fewer runs; the sign test needs 6
// pairs to find a change at 5 %.
constexpr int kMostBlocks = 10;
// Timed runs a side without --n.
constexpr int kDefaultVersusRuns = 20;

// One phase compared pair by pair.
struct PairedPhase {
  // Points into kPhases; not owned.
  const Phase* phase = nullptr;
  double aMedianMs = 0;
  double bMedianMs = 0;
  // aBlocks, bBlocks and ratios run in parallel: entry n of each belongs to pair n.
  std::vector<double> aBlocks, bBlocks;  // block medians, ms
  std::vector<double> ratios;            // B/A a pair
  RatioInterval interval;
  SignTest test;
  const char* verdict = "no change";
};

}  // namespace

// Scans for a word that is exactly "--vs" and stops at the first. Without one, `present` stays
// false and every argument is A's.
VersusCommand FindVersus(int argumentCount, char** argumentVector) {
  VersusCommand versus;
  versus.aArgumentCount = argumentCount;
  for (int n = 1; n < argumentCount; ++n) {
    if (argumentVector[n] == nullptr ||
        std::strcmp(argumentVector[n], "--vs") != 0) {
      continue;
    }
    versus.present = true;
    versus.aArgumentCount = n;
    int next = n + 1;
    // "--vs ./old --a 90" gives the executable "./old" and the options "--a", "90"; "--vs --a 90"
    // leaves the executable empty and takes both words as options.
    if (next < argumentCount && argumentVector[next] != nullptr &&
        std::strstr(argumentVector[next], "--") == nullptr) {
      versus.bExecutable = argumentVector[next++];
    }
    // Takes everything to the end of the line, a second --vs included, since the search stops
    // after this one.
    for (; next < argumentCount; ++next) {
      if (argumentVector[next] != nullptr) {
        versus.bOptions.push_back(argumentVector[next]);
      }
    }
    break;
  }
  return versus;
}

int RunVersus(const BenchmarkSettings& settings,
              const std::vector<std::string>& aArguments,
              const VersusCommand& versus, std::ostream& out,
              std::ostream& diagnostics) {
  // Gives the reason on both streams and returns the status, so that each check below is a single
  // return. The checks come before any file is opened or child started.
  const auto refuse = [&](const std::string& why) {
    out << "Invalid value of --vs: " << why << std::endl;
    diagnostics << "--vs: " << why << std::endl;
    return kStatusBadOptionValue;
  };
  if (settings.bothEngines) return refuse("one engine a side (not --e both)");
  if (settings.patternFilePaths.size() > 1) return refuse("one pattern");
  if (settings.autoRuns) return refuse("--n takes a run count with --vs");
  if (settings.csvPath || settings.markdownPath || settings.markPath ||
      settings.comparePath || settings.saveCapturePath) {
    return refuse(
        "its result is the comparison: --json only (no --csv, --markdown, "
        "--mark, --compare or --save-capture)");
  }
  // Needed even when --vs names an executable, because A is run as a child process too.
  const std::string self = SelfExecutable();
  if (self.empty()) return refuse("cannot find this program's executable");
  const std::string bExecutable =
      versus.bExecutable.empty() ? self : versus.bExecutable;
  if (access(bExecutable.c_str(), X_OK) != 0) {
    return refuse("\"" + Printable(bExecutable) + "\" is not an executable");
  }

  // A's options without the result files; B's after them, which win.
  const std::vector<std::string> common = ChildOptions(aArguments, {});
  const int runs =
      settings.statistics ? settings.timedRuns : kDefaultVersusRuns;
  // A block needs at least one run, so few runs mean fewer blocks: 4 runs make 4 blocks of 1.
  const int blocks = std::min(runs, kMostBlocks);
  // Rounds up, so a side may run more often than asked but not less: 20 runs make 10 blocks of 2,
  // while 25 make 10 blocks of 3, 30 runs in all.
  const int runsPerBlock = (runs + blocks - 1) / blocks;

  std::vector<ResultExport> exports;
  if (settings.jsonPath) {
    ResultExport file;
    file.name = {"json", "the JSON file", *settings.jsonPath};
    file.what = "JSON";
    exports.push_back(std::move(file));
  }
  std::vector<NamedFile> inputs = {
      {"s", "the screen image", settings.screenFilePath},
      {"i", "the pattern image", settings.patternFilePath}};
  // Opened before the first block, so that a failure here ends the command before any time is
  // spent on measuring. What to write is set only once the phases are known.
  if (const int status = OpenExports(exports, inputs, out, diagnostics)) {
    return status;
  }

  // One folder serves all the children, so it has to outlive the loop.
  WorkFolder work;
  // The order of each pair, from a fixed seed: the same command runs the
  // same order, and neither side always goes first.
  std::mt19937 random(20270104);
  // Two letters a pair, as in "ABBA" for two pairs; printed and saved, so that a reader can see
  // which side ran first.
  std::string order;
  // Indexed by block, then by position in kPhases, then by run, in nanoseconds. Both sides grow by
  // one entry a block, so the same index is the same pair whichever side went first.
  std::vector<std::vector<std::vector<double>>> aSamples, bSamples;
  for (int block = 0; block < blocks; ++block) {
    // The standard fixes the numbers mt19937 yields for a seed, and using its low bit directly
    // avoids the distributions, whose results may differ between libraries.
    const bool aFirst = (random() & 1) == 0;
    order += aFirst ? "AB" : "BA";
    for (int side = 0; side < 2; ++side) {
      // With aFirst, side 0 is A and side 1 is B; without it, side 0 compares true with false and
      // is B, and side 1 compares false with false and is A.
      const bool isA = (side == 0) == aFirst;
      std::vector<std::string> arguments = {isA ? self : bExecutable};
      arguments.insert(arguments.end(), common.begin(), common.end());
      if (!isA) {
        arguments.insert(arguments.end(), versus.bOptions.begin(),
                         versus.bOptions.end());
      }
      int status = 0;
      std::optional<std::vector<std::vector<double>>> samples =
          RunChildForSamples(arguments, runsPerBlock, settings.warmupRuns, work,
                             std::string(isA ? "A" : "B") + "'s block " +
                                 std::to_string(block + 1),
                             "--vs", out, diagnostics, status);
      // A missing block would leave a pair with one side, so nothing is compared; the samples
      // gathered so far are dropped.
      if (!samples) return status;
      (isA ? aSamples : bSamples).push_back(std::move(*samples));
    }
  }

  // Takes a copy that MedianOf may consume, so the caller's samples stay whole; turns nanoseconds
  // into milliseconds.
  const auto medianMs = [](std::vector<double> values) {
    return MedianOf(std::move(values)) / 1e6;
  };
  std::vector<PairedPhase> phases;
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    // Skipped phases still count in n, which must stay the index into the samples; `phases` is
    // therefore shorter than kPhases if any is skipped, and its positions differ.
    if (kPhases[n].cpu) continue;
    PairedPhase phase;
    phase.phase = &kPhases[n];
    std::vector<double> allA, allB;
    for (int block = 0; block < blocks; ++block) {
      const std::vector<double>& a =
          aSamples[static_cast<std::size_t>(block)][n];
      const std::vector<double>& b =
          bSamples[static_cast<std::size_t>(block)][n];
      allA.insert(allA.end(), a.begin(), a.end());
      allB.insert(allB.end(), b.begin(), b.end());
      phase.aBlocks.push_back(medianMs(a));
      phase.bBlocks.push_back(medianMs(b));
      // Above 1 means B took longer: 2.0 ms against 2.5 ms gives 1.25. The floor of 1e-6 ms, one
      // nanosecond, keeps a block median of zero from dividing by zero.
      phase.ratios.push_back(phase.bBlocks.back() /
                             std::max(phase.aBlocks.back(), 1e-6));
    }
    // Medians of all the runs pooled, for display. Their quotient need not equal the ratio printed
    // beside them, which is the median over the pairs.
    phase.aMedianMs = medianMs(allA);
    phase.bMedianMs = medianMs(allB);
    phase.interval = MedianRatioInterval(phase.ratios);
    phase.test = SignTestOf(phase.ratios);
    phase.verdict =
        PairedVerdict(phase.interval, phase.test, settings.noisePercent);
    phases.push_back(std::move(phase));
  }

  out << std::endl;
  out << "A: " << Printable(self) << " " << Joined(common) << std::endl;
  out << "B: " << Printable(bExecutable) << " " << Joined(common)
      << (versus.bOptions.empty() ? "" : " ") << Joined(versus.bOptions)
      << std::endl;
  // The heading shows the first phase's confidence, so kPhases must hold at least one phase not
  // flagged cpu. It is rounded to a tenth of a percent: 0.9784 becomes 978, then 97.8.
  out << blocks << " pairs of blocks of " << runsPerBlock
      << " timed runs a side after " << settings.warmupRuns
      << " warm-up runs, each block a process, in the order " << order
      << "; B/A of the block medians, median of the pairs, "
      << std::lround(phases.front().interval.confidence * 1000) / 10.0
      << " % interval, sign test (noise threshold " << settings.noisePercent
      << " %):" << std::endl;
  for (const PairedPhase& phase : phases) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "\t%-14s %10.3f -> %10.3f ms  B/A %.3f [%.3f, %.3f]  "
                  "p = %.3g  %s",
                  phase.phase->name, phase.aMedianMs, phase.bMedianMs,
                  phase.interval.median, phase.interval.low,
                  phase.interval.high, phase.test.p, phase.verdict);
    out << line << std::endl;
  }

  int status = kStatusSuccess;
  if (settings.failSlowerPercent) {
    for (const PairedPhase& phase : phases) {
      if (settings.failSlowerPhase != phase.phase->key) continue;
      const double percent = (phase.interval.median - 1) * 100;
      // Both conditions must hold. With a bound of 5, a ratio of 1.08 is 8 % and fails the run if
      // the verdict is "slower", but passes if the verdict is anything else. The std::string makes
      // this a comparison of text, not of pointers.
      const bool slower = std::string(phase.verdict) == "slower" &&
                          percent > *settings.failSlowerPercent;
      diagnostics << "--fail-if-slower " << *settings.failSlowerPercent << ": "
                  << phase.phase->name << " B/A " << phase.interval.median
                  << ", " << phase.verdict
                  << (slower ? ": slower beyond the bound, status 22"
                             : ": within the bound")
                  << std::endl;
      if (slower) status = kStatusSlower;
    }
  }

  if (!exports.empty()) {
    // Captures the locals by reference, which holds because WriteExports runs below, in the same
    // scope.
    exports.front().write = [&](const std::string& path) {
      json phaseObjects = json::array();
      for (const PairedPhase& phase : phases) {
        json pairs = json::array();
        for (std::size_t n = 0; n < phase.ratios.size(); ++n) {
          // Two numbers in braces become a JSON array, A's median first, then B's.
          pairs.push_back({phase.aBlocks[n], phase.bBlocks[n]});
        }
        phaseObjects.push_back({{"phase", phase.phase->key},
                                {"aMedianMs", phase.aMedianMs},
                                {"bMedianMs", phase.bMedianMs},
                                {"ratio", phase.interval.median},
                                {"ratioLow", phase.interval.low},
                                {"ratioHigh", phase.interval.high},
                                {"confidence", phase.interval.confidence},
                                {"signTestP", phase.test.p},
                                {"above", phase.test.above},
                                {"below", phase.test.below},
                                {"verdict", phase.verdict},
                                {"blockMediansMs", pairs}});
      }
      const MachineDescription machine = DescribeMachine();
      // nlohmann turns braces into an object when each element is a pair that starts with a
      // string, and into an array otherwise; the nesting here depends on that.
      const json document = {
          {"program", {{"name", "Tarvex benchmark"}, {"version", "0.0.0a"}}},
          {"machine",
           {{"processorModel", machine.processorModel},
            {"logicalProcessors", machine.logicalProcessors}}},
          {"vs",
           {{"a", {{"executable", self}, {"arguments", common}}},
            {"b",
             {{"executable", bExecutable},
              {"arguments", common},
              {"options", versus.bOptions}}},
            {"blocks", blocks},
            {"runsPerBlock", runsPerBlock},
            {"warmupRuns", settings.warmupRuns},
            {"order", order},
            {"noisePercent", settings.noisePercent},
            {"phases", phaseObjects}}}};
      // Paths and arguments can hold bytes that are not UTF-8; `replace` writes a substitute
      // character for them, where the default handler would throw.
      WriteTextFile(path, [&document](std::ostream& file) {
        file << document.dump(2, ' ', false, json::error_handler_t::replace)
             << '\n';
      });
    };
    // A failure to write wins over kStatusSlower, so the caller learns that the file is not
    // complete.
    if (const int written = WriteExports(exports, out, diagnostics)) {
      return written;
    }
  }
  return status;
}

}  // namespace tarvex
