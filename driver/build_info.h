// Facts of the build that the banner reports, set by the build system.
#pragma once

namespace tarvex {

#ifndef TARVEX_BUILD_TYPE_WORD
#error "TARVEX_BUILD_TYPE_WORD must be defined by the build"
#endif
#ifndef TARVEX_ARCHITECTURE_WORD
#error "TARVEX_ARCHITECTURE_WORD must be defined by the build"
#endif

// "Release" or "Debug".
inline constexpr const char* kBuildTypeWord = TARVEX_BUILD_TYPE_WORD;
// "x64", "x86", "arm64", ...
inline constexpr const char* kArchitectureWord = TARVEX_ARCHITECTURE_WORD;

// The commit the build was configured from, or "unknown".
#ifdef TARVEX_BUILD_COMMIT
inline constexpr const char* kBuildCommit = TARVEX_BUILD_COMMIT;
#else
inline constexpr const char* kBuildCommit = "unknown";
#endif

}  // namespace tarvex
