#include "benchmark_run.h"

#include <locale>

namespace tarvex {

int RunProgram(int argumentCount, char** argumentVector, std::ostream& out) {
  out.imbue(std::locale::classic());
  SettingsOutcome outcome = ReadSettings(argumentCount, argumentVector, out);
  if (!outcome.settings) return outcome.exitStatus;
  return 0;
}

}  // namespace tarvex
