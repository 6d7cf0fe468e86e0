/*
 * Measures the benchmark at several values of one option by starting this same executable again
 * for each value, and tabulates the medians. ReadSweep checks the list and stores it in
 * settings.sweep, which RunSweep then needs to be set. RunSweep refuses settings that do not fit a
 * single table, opens the result files, and gathers one search and one load median per value and
 * round in the SweepRow records. Only after the last round are the rows reduced to final figures,
 * which the printed table, the JSON and the Markdown all take from the same records.
 */
#include "driver/sweep_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "driver/child_runs.h"
#include "driver/comparison.h"
#include "driver/exit_status.h"
#include "driver/machine_description.h"
#include "driver/option_table.h"
#include "driver/printable_text.h"
#include "driver/processor_list.h"
#include "driver/result_exports.h"
#include "driver/run_sample.h"
#include "driver/text_file.h"

namespace tarvex {
namespace {

using nlohmann::json;

// An odd number, so the median over the rounds is a figure that one round really gave, not the
// mean of two.
constexpr int kSweepRounds = 3;
constexpr int kDefaultSweepRuns = 20;  // timed runs a value a round

// One value's row of the table.
struct SweepRow {
  // Kept as typed, since it is printed in the table and also handed to the child process.
  std::string value;
  std::vector<double> roundSearchMs, roundLoadMs;  // medians of each round
  double searchMs = 0;  // the median of the rounds' medians
  double loadMs = 0;
  double speedUp = 0;  // processors only
  double efficiency = 0;
};

// Takes its list by value and moves it on, so the caller's samples stay as they were. The input is
// in nanoseconds: 2500000 becomes 2.5.
double MedianMs(std::vector<double> nanoseconds) {
  return MedianOf(std::move(nanoseconds)) / 1e6;
}

}  // namespace

// Does nothing without the option. A bad value leaves as a SettingsStop, and settings.sweep is set
// only once the whole list has passed. The processors in `settings` must have been read before
// this call, because they bound the counts accepted here.
void ReadSweep(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("sweep")) return;
  const std::string text = reader.First("sweep");
  // Only builds the exception; the callers throw it. It carries the general form of the option
  // and, apart from that, the particular reason with the text as typed.
  const auto refuse = [&text](const std::string& why) {
    return SettingsStop{kStatusBadOptionValue,
                        "Invalid value of --sweep: KEY=V1,V2,... with KEY "
                        "processors, d or a",
                        "--sweep " + text + ": " + why};
  };
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos) throw refuse("no '=' after the key");
  BenchmarkSettings::Sweep sweep;
  sweep.key = text.substr(0, equals);
  if (sweep.key != "processors" && sweep.key != "d" && sweep.key != "a") {
    throw refuse("the key is processors, d or a, not \"" + sweep.key + "\"");
  }
  const std::string list = text.substr(equals + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = list.find(',', start);
    // For the last value comma is npos, and the huge length that results is cut by substr to what
    // is left. "1,2,4" yields three values; an empty piece, as in "1,,4" or after a trailing
    // comma, is refused by the check below.
    const std::string value = list.substr(start, comma - start);
    std::size_t used = 0;
    // Stays NaN when the parse throws. NaN fails every comparison below, so `whole` and `fits`
    // turn out false without a case of their own.
    double number = NAN;
    try {
      number = ValueToDouble(value, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    const bool whole = number == std::floor(number);
    // A processor count may not exceed the processors chosen, or those available when none were
    // chosen; RunSweep takes that many from the end of the same list. Deviations must be whole
    // numbers, accuracies may have a fraction.
    const bool fits = sweep.key == "processors"
                          ? whole && number >= 1 &&
                                number <= static_cast<double>(
                                              settings.processors.empty()
                                                  ? AvailableProcessors().size()
                                                  : settings.processors.size())
                      : sweep.key == "d" ? whole && number >= 0 && number <= 100
                                         : number >= 0 && number <= 100;
    // The number has to use up the whole text, so that "4x" is refused and not read as 4.
    if (used == 0 || used != value.size() || !fits) {
      throw refuse("\"" + value + "\" is no " +
                   (sweep.key == "processors"
                        ? "count of the processors available"
                    : sweep.key == "d" ? "deviation from 0 to 100"
                                       : "accuracy from 0 to 100"));
    }
    // Repeated values are kept, each with a row and child processes of its own.
    sweep.values.push_back(value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (sweep.values.size() > 64) throw refuse("at most 64 values");
  settings.sweep = std::move(sweep);
}

// Nothing is started until the settings, the executable's path and the result files have passed.
// After that the order is fixed: all rounds, the medians, the table, the files. The first child
// that fails ends the sweep with its status.
int RunSweep(const BenchmarkSettings& settings,
             const std::vector<std::string>& arguments, std::ostream& out,
             std::ostream& diagnostics) {
  const BenchmarkSettings::Sweep& sweep = *settings.sweep;
  // Reports on both streams and returns the status, so that a caller can leave with `return
  // refuse(...)`.
  const auto refuse = [&](const std::string& why) {
    out << "Invalid value of --sweep: " << why << std::endl;
    diagnostics << "--sweep: " << why << std::endl;
    return kStatusBadOptionValue;
  };
  if (settings.bothEngines) return refuse("one engine (not --e both)");
  if (settings.patternFilePaths.size() > 1) return refuse("one pattern");
  if (settings.autoRuns) return refuse("--n takes a run count with --sweep");
  if (settings.csvPath || settings.markPath || settings.comparePath ||
      settings.saveCapturePath || settings.failSlowerPercent) {
    return refuse(
        "its result is the table: --json and --markdown only (no --csv, "
        "--mark, --compare, --fail-if-slower or --save-capture)");
  }
  const std::string self = SelfExecutable();
  if (self.empty()) return refuse("cannot find this program's executable");
  const std::string option = sweep.key == "processors" ? "processors"
                             : sweep.key == "d"        ? "d"
                                                       : "a";
  // The swept option is named here because each child gets its own value of it appended below.
  const std::vector<std::string> common =
      ChildOptions(arguments, {"sweep", option});
  // Processor counts take the highest-numbered processors available.
  const std::vector<int> available =
      settings.processors.empty() ? AvailableProcessors() : settings.processors;
  // By default a value gets 3 rounds of 20, thus 60 timed runs in all, besides the warm-ups.
  const int runs = settings.statistics ? settings.timedRuns : kDefaultSweepRuns;

  std::vector<ResultExport> exports;
  const auto add = [&exports](const std::optional<std::string>& path,
                              const char* key, const char* role,
                              const char* what) {
    if (!path) return;
    ResultExport file;
    file.name = {key, role, *path};
    file.what = what;
    exports.push_back(std::move(file));
  };
  add(settings.jsonPath, "json", "the JSON file", "JSON");
  add(settings.markdownPath, "markdown", "the Markdown file", "Markdown");
  const std::vector<NamedFile> inputs = {
      {"s", "the screen image", settings.screenFilePath},
      {"i", "the pattern image", settings.patternFilePath}};
  // Done before the first child starts, so that a file that cannot be opened ends the program now
  // and not after all the measuring.
  if (const int status = OpenExports(exports, inputs, out, diagnostics)) {
    return status;
  }

  WorkFolder work;
  std::vector<SweepRow> rows(sweep.values.size());
  for (std::size_t v = 0; v < rows.size(); ++v) rows[v].value = sweep.values[v];
  const std::size_t search = 2;  // kPhases: screen load, pattern load, search
  for (int round = 0; round < kSweepRounds; ++round) {
    // Each round starts one value further, so that no value is always the
    // first after a pause.
    for (std::size_t step = 0; step < rows.size(); ++step) {
      // The values 1, 2 and 4 run as 1 2 4, then 2 4 1, then 4 1 2. The row is found by its
      // rotated index, so the table keeps the order of the option.
      SweepRow& row =
          rows[(step + static_cast<std::size_t>(round)) % rows.size()];
      std::vector<std::string> child = {self};
      child.insert(child.end(), common.begin(), common.end());
      if (sweep.key == "processors") {
        const std::size_t count = std::stoul(row.value);
        // Takes the last `count` entries: with processors 0 to 7 available, a count of 2 runs on 6
        // and 7.
        child.insert(child.end(),
                     {"--processors",
                      ProcessorListText(std::vector<int>(
                          available.end() - static_cast<std::ptrdiff_t>(count),
                          available.end()))});
      } else {
        child.insert(child.end(), {"--" + option, row.value});
      }
      int status = 0;
      const std::optional<std::vector<std::vector<double>>> samples =
          RunChildForSamples(child, runs, settings.warmupRuns, work,
                             "The run of " + sweep.key + " " + row.value,
                             "--sweep", out, diagnostics, status);
      // Leaves before any table is printed, so a sweep with a failed run shows no partial result.
      if (!samples) return status;
      std::vector<double> loads;
      // Both loads are added run by run before the median is taken, because medians do not add up:
      // screen loads of 1, 2, 9 and pattern loads of 9, 1, 2 have medians of 2 each, yet the sums
      // 10, 3, 11 have a median of 10. Both lists must have one entry per run.
      for (std::size_t n = 0; n < (*samples)[0].size(); ++n) {
        loads.push_back((*samples)[0][n] + (*samples)[1][n]);
      }
      row.roundSearchMs.push_back(MedianMs((*samples)[search]));
      row.roundLoadMs.push_back(MedianMs(loads));
    }
  }
  for (SweepRow& row : rows) {
    // One disturbed round does not move the result far: rounds of 10.1, 14.0 and 10.2 ms give
    // 10.2.
    row.searchMs = MedianOf(row.roundSearchMs);
    row.loadMs = MedianOf(row.roundLoadMs);
  }
  if (sweep.key == "processors") {
    // Against the fewest processors swept.
    const auto fewest = std::min_element(
        rows.begin(), rows.end(), [](const SweepRow& a, const SweepRow& b) {
          // Compared as numbers, since as text "10" would come before "2".
          return std::stod(a.value) < std::stod(b.value);
        });
    for (SweepRow& row : rows) {
      // The floor keeps a median of 0 from dividing by zero. With 80 ms on 1 processor and 25 ms
      // on 4, the speed-up is 3.2 and the efficiency 3.2 / 4 = 0.8. If the fewest is 2, a count of
      // 8 is divided by 4, not by 8.
      row.speedUp = fewest->searchMs / std::max(row.searchMs, 1e-9);
      row.efficiency =
          row.speedUp / (std::stod(row.value) / std::stod(fewest->value));
    }
  }

  const bool processors = sweep.key == "processors";
  const char* title = processors         ? "processors"
                      : sweep.key == "d" ? "deviation"
                                         : "accuracy";
  out << std::endl;
  out << "Sweep of " << title << " over " << kSweepRounds << " rounds of "
      << runs << " timed runs after " << settings.warmupRuns
      << " warm-up runs, each value a process in every round"
      << (processors ? ", on the highest-numbered processors" : "")
      << " (medians of the rounds' medians):" << std::endl;
  char line[256];
  std::snprintf(line, sizeof line, "\t%-12s %12s %12s", title, "search [ms]",
                "load [ms]");
  out << line << (processors ? "    speed-up  efficiency" : "") << std::endl;
  for (const SweepRow& row : rows) {
    std::snprintf(line, sizeof line, "\t%-12s %12.3f %12.3f", row.value.c_str(),
                  row.searchMs, row.loadMs);
    out << line;
    if (processors) {
      std::snprintf(line, sizeof line, " %11.2f %11.2f", row.speedUp,
                    row.efficiency);
      out << line;
    }
    out << std::endl;
  }

  // Shares `rows` by reference and so must run while this function is active, after the medians
  // are filled in.
  const auto rowsJson = [&rows, processors] {
    json array = json::array();
    for (const SweepRow& row : rows) {
      json object = {{"value", row.value},
                     {"searchMedianMs", row.searchMs},
                     {"loadMedianMs", row.loadMs},
                     {"roundSearchMediansMs", row.roundSearchMs},
                     {"roundLoadMediansMs", row.roundLoadMs}};
      if (processors) {
        object["speedUp"] = row.speedUp;
        object["efficiency"] = row.efficiency;
      }
      array.push_back(object);
    }
    return array;
  };
  for (ResultExport& file : exports) {
    // `what` is a plain character pointer; making a std::string of it compares the text and not
    // the addresses.
    if (std::string(file.what) == "JSON") {
      // These writers hold references to locals of this function. They are meant for the
      // WriteExports call at its end and must not be kept beyond it.
      file.write = [&](const std::string& path) {
        const MachineDescription machine = DescribeMachine();
        const json document = {
            {"program", {{"name", "Tarvex benchmark"}, {"version", "0.0.0a"}}},
            {"machine",
             {{"processorModel", machine.processorModel},
              {"logicalProcessors", machine.logicalProcessors}}},
            {"sweep",
             {{"key", sweep.key},
              {"arguments", common},
              {"rounds", kSweepRounds},
              {"runsPerRound", runs},
              {"warmupRuns", settings.warmupRuns},
              {"rows", rowsJson()}}}};
        WriteTextFile(path, [&document](std::ostream& stream) {
          // Arguments can contain bytes that are not UTF-8, for instance in a file name. The
          // replace handler writes a substitute character for them where the default one would
          // throw.
          stream << document.dump(2, ' ', false, json::error_handler_t::replace)
                 << '\n';
        });
      };
    } else {
      file.write = [&](const std::string& path) {
        WriteTextFile(path, [&](std::ostream& stream) {
          // Markdown wants as many cells in the delimiter row as in the header, so the two extra
          // columns of a processor sweep are added to both and to every row.
          stream << "### Sweep of " << title << ", " << kSweepRounds
                 << " rounds of " << runs << " timed runs [ms]\n\n| " << title
                 << " | search | load |"
                 << (processors ? " speed-up | efficiency |" : "")
                 << "\n|---:|---:|---:|" << (processors ? "---:|---:|" : "")
                 << "\n";
          for (const SweepRow& row : rows) {
            char cells[128];
            std::snprintf(cells, sizeof cells, "| %s | %.3f | %.3f |",
                          row.value.c_str(), row.searchMs, row.loadMs);
            stream << cells;
            if (processors) {
              std::snprintf(cells, sizeof cells, " %.2f | %.2f |", row.speedUp,
                            row.efficiency);
              stream << cells;
            }
            stream << "\n";
          }
        });
      };
    }
  }
  // The table is already on `out`, so a file that fails now does not take the figures with it.
  return WriteExports(exports, out, diagnostics);
}

}  // namespace tarvex
