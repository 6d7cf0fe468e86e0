/*
 * Writes the version report, one line a subject, from the build's constants, the compiler's own
 * macros, the image libraries and a description of the machine taken at the call.
 */
#include "driver/version_text.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/build_info.h"
#include "driver/machine_description.h"
#include "imaging/library_versions.h"
#include "search/search.h"

namespace tarvex {

void WriteVersion(std::ostream& out) {
  out << "Tarvex benchmark 0.0.0a" << std::endl;
  out << "build: " << kBuildTypeWord << " " << kArchitectureWord << std::endl;
  out << "instruction sets compiled in:";
  for (const std::int64_t set : CompiledInstructionSets()) {
    out << " " << InstructionSetName(set);
  }
  out << "; this processor runs:";
  for (const std::int64_t set : InstructionSets()) {
    out << " " << InstructionSetName(set);
  }
  out << "; the scan uses " << InstructionSetName() << std::endl;
#if defined(__clang__)
  // clang defines __GNUC__ as well, so it is asked about first; in the other order a clang build
  // would name itself GCC.
  out << "compiler: clang " << __clang_version__ << std::endl;
#elif defined(__GNUC__)
  out << "compiler: GCC " << __VERSION__ << std::endl;
#else
  out << "compiler: unknown" << std::endl;
#endif
  out << "image libraries:";
  // Becomes a comma after the first library, so the list has none at either end.
  const char* separator = " ";
  for (const auto& [library, version] : ImageLibraryVersions()) {
    out << separator << library << " " << version;
    separator = ", ";
  }
  out << std::endl;
  out << "commit: " << kBuildCommit << std::endl;
  const MachineDescription machine = DescribeMachine();
  const std::array<double, 3> load = LoadAverages();
  // snprintf stops at 95 characters and a terminator: unusually long figures would be cut short,
  // not written past the buffer.
  char figures[96];
  std::snprintf(figures, sizeof figures, "%.0f MHz; load %.2f %.2f %.2f",
                machine.processorMegahertz, load[0], load[1], load[2]);
  out << "machine: " << machine.hostName << ", " << machine.startedUtc << ", "
      << machine.processorModel << ", " << machine.logicalProcessors
      << " logical processors, " << figures << "; caches";
  for (const std::string& cache : machine.caches) out << " " << cache;
  out << "; " << machine.kernel << std::endl;
}

}  // namespace tarvex
