// The whole program's option handling on any command line: the input is
// split at newlines and NUL bytes into the arguments after the program's
// name, and run as the program runs them, runs and result files included.
// Image paths are replaced by two small images, and the paths of result
// files and baselines by names inside a folder of the fuzzer's own, so that
// no input can read or write anything else; run counts that would make a long
// run (more than 3, up to the bound the settings enforce) are cut to at most 3.
// Displays to capture are one no server listens on, and $DISPLAY is unset:
// no input reaches a real screen or the network. --vs, which starts other
// processes, is left out.
#include <sched.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"
#include "driver/option_table.h"
#include "driver/program.h"

namespace {

namespace fs = std::filesystem;

// A folder with a 4 x 3 screen and a 2 x 2 pattern, as 24-bit BMP files.
const fs::path& Sandbox() {
  static const fs::path folder = [] {
    std::string pattern =
        (fs::temp_directory_path() / "tarvex-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    const auto bmp = [](const fs::path& path, int width, int height) {
      const int rowBytes = (3 * width + 3) / 4 * 4;
      const int size = 54 + rowBytes * height;
      std::string bytes(static_cast<std::size_t>(size), '\0');
      const auto put = [&bytes](int at, std::uint32_t value, int length) {
        for (int n = 0; n < length; ++n) {
          bytes[static_cast<std::size_t>(at + n)] =
              static_cast<char>(value >> (8 * n));
        }
      };
      bytes[0] = 'B';
      bytes[1] = 'M';
      put(2, static_cast<std::uint32_t>(size), 4);
      put(10, 54, 4);
      put(14, 40, 4);
      put(18, static_cast<std::uint32_t>(width), 4);
      put(22, static_cast<std::uint32_t>(height), 4);
      put(26, 1, 2);
      put(28, 24, 2);
      for (int n = 54; n < size; ++n) {
        bytes[static_cast<std::size_t>(n)] = static_cast<char>(n * 37 % 7);
      }
      std::ofstream(path, std::ios::binary) << bytes;
    };
    unsetenv("DISPLAY");
    bmp(fs::path(pattern) / "screen.bmp", 4, 3);
    bmp(fs::path(pattern) / "pattern.bmp", 2, 2);
    return fs::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::vector<std::string> words = {"prog"};
  std::string word;
  for (std::size_t n = 0; n < size; ++n) {
    if (data[n] == '\n' || data[n] == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[n]));
    }
  }
  if (!word.empty()) words.push_back(word);

  // The command line as the option table reads it, rebuilt with the values
  // that name files or run counts made safe: the same table, key by key.
  std::vector<char*> original;
  for (std::string& w : words) original.push_back(w.data());
  tarvex::OptionTable table(static_cast<int>(original.size()), original.data());
  tarvex::ParseOptions(table);
  const fs::path& sandbox = Sandbox();
  std::vector<std::string> rebuilt = {"prog"};
  for (auto& [key, values] : table.table) {
    // --vs starts processes of an executable: left to its own tests.
    if (key == "vs") continue;
    rebuilt.push_back("--" + key);
    for (std::string value : values) {
      if (key == "s") value = (sandbox / "screen.bmp").string();
      if (key == "i") value = (sandbox / "pattern.bmp").string();
      if (key == "x11") value = ":65000";
      // A mask file is read: one inside the sandbox (alpha needs none).
      const bool maskFile = key == "mask" && value.rfind("alpha", 0) != 0;
      if (key == "json" || key == "mark" || key == "csv" || key == "markdown" ||
          key == "compare" || key == "save-capture" || maskFile) {
        std::string name = fs::path(value).filename().string();
        if (name.empty() || name == "." || name == "..") name = "out";
        value = (sandbox / ("result-" + name)).string();
      }
      if (key == "n" || key == "w") {
        try {
          const int runs = tarvex::ValueToInt(value);
          if (runs > 3 && runs <= tarvex::kMaxRuns) value = "3";
        } catch (const std::exception&) {
          // Unreadable: the settings refuse it.
        }
      }
      rebuilt.push_back(value);
    }
  }
  std::vector<char*> argv;
  for (std::string& w : rebuilt) argv.push_back(w.data());

  std::ostringstream out;
  std::ostringstream diagnostics;
  // --processors pins the calling thread: the next input starts unpinned.
  cpu_set_t affinity;
  CPU_ZERO(&affinity);
  if (sched_getaffinity(0, sizeof affinity, &affinity) != 0) std::abort();
  const int status = tarvex::RunProgram(static_cast<int>(argv.size()),
                                        argv.data(), out, diagnostics);
  if (sched_setaffinity(0, sizeof affinity, &affinity) != 0) std::abort();
  // Every status has one meaning; a full run on these images reports. A
  // mask (21) may not fit the pattern or be no image; the gate (22) may
  // find a run slower than a baseline the input wrote.
  static const std::set<int> kKnown = {0,  3,  4,  7,  8,  13,
                                       14, 15, 17, 18, 21, 22};
  if (!kKnown.contains(status)) std::abort();
  const std::string report = out.str();
  if (status == 0 && report.find("Total time elapsed: ") == std::string::npos &&
      report.find("Usage: ") == std::string::npos &&
      report.find("Tarvex benchmark 0.0.0a") == std::string::npos) {
    std::abort();
  }
  // No temporary is left behind.
  for (const auto& entry : fs::directory_iterator(sandbox)) {
    if (entry.path().filename().string()[0] == '.') std::abort();
  }
  return 0;
}
