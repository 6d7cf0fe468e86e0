/*
 * Looks a name up, ignoring case, among the sets InstructionSets lists, gathering the names it
 * passes so that the exception can list them when none matches.
 */
#include "driver/forced_instruction_set.h"

#include <strings.h>

#include <stdexcept>

#include "search/search.h"

namespace tarvex {

std::int64_t ForcedInstructionSet(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  std::string runs;
  for (const std::int64_t set : InstructionSets()) {
    if (strcasecmp(name, InstructionSetName(set)) == 0) return set;
    runs += (runs.empty() ? "" : ", ") + std::string(InstructionSetName(set));
  }
  throw std::invalid_argument("this processor runs " + runs);
}

}  // namespace tarvex
