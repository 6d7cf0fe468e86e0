// Bytes in as a --compare baseline file: a Baseline whose values keep to the
// schema's ranges, or std::runtime_error with a reason; nothing else.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "driver/comparison.h"

// Hands the input to ReadBaseline as a file in memory and aborts, which a fuzzer records as a
// crash, when the baseline returned breaks one of the rules checked here. A std::runtime_error
// counts as a proper refusal; an exception of another type is not caught and ends the process.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const int file = memfd_create("baseline", MFD_CLOEXEC);
  if (file < 0) return 0;
  if (write(file, data, size) != static_cast<ssize_t>(size)) {
    close(file);
    return 0;
  }
  try {
    // Opening the /proc path gives a new file offset, so reading starts at the first byte although
    // the write left this descriptor at the end.
    const tarvex::Baseline baseline =
        tarvex::ReadBaseline("/proc/self/fd/" + std::to_string(file));
    for (const tarvex::BaselineEngine& engine : baseline.engines) {
      if (engine.phaseNanoseconds.empty() ||
          engine.phaseNanoseconds[0].empty()) {
        std::abort();
      }
      for (const auto& phase : engine.phaseNanoseconds) {
        for (const std::int64_t nanoseconds : phase) {
          if (nanoseconds < 0) std::abort();
        }
      }
    }
    if (baseline.engines.empty() || baseline.colorDeviation < 0 ||
        baseline.colorDeviation > 100 || baseline.hitCount < 0 ||
        baseline.logicalProcessors < 1 || baseline.zone.size() != 4) {
      std::abort();
    }
  } catch (const std::runtime_error&) {
  }
  close(file);
  return 0;
}
