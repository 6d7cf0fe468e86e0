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

}  // namespace tarvex
