/*
 * Turns the score, mask and distinct options into fields of BenchmarkSettings. An absent score or
 * mask leaves its field as it was, while distinct is assigned either way. A value that is refused
 * leaves as a thrown SettingsStop, before the setting is touched.
 */
#include "driver/hit_rule_options.h"

#include <string>

#include "driver/exit_status.h"
#include "driver/option_table.h"

namespace tarvex {

void ReadScoreRule(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("score")) return;
  const std::string rule = reader.First("score");
  if (rule == "specified") {
    settings.score = ScoreRule::kSpecified;
  } else if (rule == "strict") {
    settings.score = ScoreRule::kStrict;
  } else {
    throw SettingsStop{
        kStatusBadOptionValue, "Invalid value of --score: specified or strict",
        "--score takes specified or strict, not \"" + rule + "\""};
  }
}

void ReadMask(OptionReader& reader, BenchmarkSettings& settings) {
  if (!reader.Has("mask")) return;
  const std::string value = reader.First("mask");
  if (value == "alpha") {
    settings.maskAlpha = 255;
    return;
  }
  // Whatever is neither "alpha" nor starts with "alpha:" is taken as a path below, so a mask file
  // called alpha has to be given as ./alpha.
  if (value.rfind("alpha:", 0) == 0) {
    const std::string threshold = value.substr(6);
    std::size_t used = 0;
    int alpha = 0;
    try {
      alpha = ValueToInt(threshold, &used);
    } catch (const std::exception&) {
      // A failed conversion joins the check below, which refuses a count of 0.
      used = 0;
    }
    // The number must fill the whole text: for "12x", 2 characters used against a size of 3 is
    // refused.
    if (used == 0 || used != threshold.size() || alpha < 1 || alpha > 255) {
      throw SettingsStop{kStatusBadOptionValue,
                         "Invalid value of --mask: alpha:T takes T from 1 to "
                         "255",
                         "--mask alpha:T compares the pattern pixels of alpha "
                         "T or more, T a whole number from 1 to 255, not \"" +
                             threshold + "\""};
    }
    settings.maskAlpha = alpha;
    return;
  }
  settings.maskPath = value;
}

void ReadDistinct(OptionReader& reader, BenchmarkSettings& settings) {
  settings.distinct = reader.Has("distinct");
}

const char* ScoreRuleName(ScoreRule score) {
  return score == ScoreRule::kStrict ? "strict" : "specified";
}

}  // namespace tarvex
