// The options that change which hits a search reports: the score rule, the
// pattern's mask and distinct hits. Without them the search is the
// specified one.
#pragma once

#include "driver/benchmark_settings.h"
#include "driver/option_reader.h"

namespace tarvex {

void ReadScoreRule(OptionReader& reader, BenchmarkSettings& settings);
void ReadMask(OptionReader& reader, BenchmarkSettings& settings);
void ReadDistinct(OptionReader& reader, BenchmarkSettings& settings);

// "specified" or "strict", as --score spells it.
const char* ScoreRuleName(ScoreRule score);

}  // namespace tarvex
