// The option table and the settings on any command line: the input is split
// at newlines and NUL bytes into the arguments after the program's name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/benchmark_settings.h"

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
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());

  std::ostringstream out;
  std::ostringstream diagnostics;
  const tarvex::SettingsOutcome outcome = tarvex::ReadSettings(
      static_cast<int>(argv.size()), argv.data(), out, diagnostics);
  const int status = outcome.exitStatus;
  const bool known =
      status == 0 || status == 3 || status == 4 || status == 8 || status == 14;
  if (!known || (outcome.settings && status != 0)) std::abort();
  if (outcome.settings) {
    const tarvex::BenchmarkSettings& s = *outcome.settings;
    const bool clamped =
        (s.accuracy != s.accuracy || (s.accuracy >= 0 && s.accuracy <= 100)) &&
        s.colorDeviation >= 0 && s.colorDeviation <= 100;
    if (!clamped ||
        out.str().find("Benchmark start....\n") == std::string::npos)
      std::abort();
  }
  return 0;
}
