// The environment variable TARVEX_INSTRUCTION_SET, which makes the scan run
// an instruction set below the best this processor runs: to measure, on a
// processor with AVX-512, the scan that processors with AVX2 only run.
#pragma once

#include <cstdint>
#include <string>

namespace tarvex {

inline constexpr const char* kInstructionSetVariable = "TARVEX_INSTRUCTION_SET";

// The instruction set `name` (as --version and the statistics name it, in
// any case) among those this processor runs; 0 for a null or empty name.
// Throws std::invalid_argument naming the ones it runs.
std::int64_t ForcedInstructionSet(const char* name);

}  // namespace tarvex
