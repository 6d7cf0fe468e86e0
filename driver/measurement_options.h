// The readers of the options beyond the specified ones: repeated runs, the
// engines, the result files, the comparison and the live screen.
#pragma once

#include "driver/benchmark_settings.h"
#include "driver/option_reader.h"

namespace tarvex {

void ReadTimedRuns(OptionReader& reader, BenchmarkSettings& settings);
void ReadWarmupRuns(OptionReader& reader, BenchmarkSettings& settings);
void ReadEngine(OptionReader& reader, BenchmarkSettings& settings);
void ReadJsonPath(OptionReader& reader, BenchmarkSettings& settings);
void ReadCsvPath(OptionReader& reader, BenchmarkSettings& settings);
void ReadMarkdownPath(OptionReader& reader, BenchmarkSettings& settings);
void ReadComparePath(OptionReader& reader, BenchmarkSettings& settings);
void ReadNoise(OptionReader& reader, BenchmarkSettings& settings);
void ReadProcessors(OptionReader& reader, BenchmarkSettings& settings);
void ReadFailIfSlower(OptionReader& reader, BenchmarkSettings& settings);
void ReadMarkPath(OptionReader& reader, BenchmarkSettings& settings);
void ReadX11Display(OptionReader& reader, BenchmarkSettings& settings);
void ReadX11Timeout(OptionReader& reader, BenchmarkSettings& settings);
void ReadSaveCapture(OptionReader& reader, BenchmarkSettings& settings);
void CheckRunCount(const BenchmarkSettings& settings);

}  // namespace tarvex
