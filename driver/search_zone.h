// The search zone a run asks for, clamped to its screen, and why a zone is
// invalid.
#pragma once

#include <string>

#include "driver/benchmark_settings.h"
#include "search/search.h"

namespace tarvex {

// The zone the settings ask for: -1 alone in x2 or y2 stands for the
// screen's far edge.
Zone RequestedZone(const BenchmarkSettings& settings, int width, int height);

// Every edge clamped to the screen, in the order x1, y1, x2, y2.
Zone ClampedZone(Zone zone, int width, int height);

// A zone whose right or bottom edge lies before its left or top one.
bool IsInvalid(const Zone& zone);

// "(x1, y1, x2, y2)".
std::string ZoneText(const Zone& zone);

// Says in words why a zone is invalid once clamped to a `screenSize` screen.
std::string WhyInvalid(const Zone& requested, const Zone& clamped,
                       const std::string& screenSize);

}  // namespace tarvex
