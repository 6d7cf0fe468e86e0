#include "driver/search_zone.h"

#include <algorithm>
#include <cstdio>

namespace tarvex {

// The zone the settings ask for: -1 alone in x2 or y2 stands for the
// screen's far edge.
Zone RequestedZone(const BenchmarkSettings& settings, int width, int height) {
  return {settings.x1, settings.y1, settings.x2 == -1 ? width : settings.x2,
          settings.y2 == -1 ? height : settings.y2};
}

// Every edge clamped to the screen, in the order x1, y1, x2, y2.
Zone ClampedZone(Zone zone, int width, int height) {
  zone.x1 = std::clamp(zone.x1, 0, width);
  zone.y1 = std::clamp(zone.y1, 0, height);
  zone.x2 = std::clamp(zone.x2, 0, width);
  zone.y2 = std::clamp(zone.y2, 0, height);
  return zone;
}

// A zone whose right or bottom edge lies before its left or top one.
bool IsInvalid(const Zone& zone) {
  return zone.x2 < zone.x1 || zone.y2 < zone.y1;
}

std::string ZoneText(const Zone& zone) {
  char text[64];
  std::snprintf(text, sizeof text, "(%d, %d, %d, %d)", zone.x1, zone.y1,
                zone.x2, zone.y2);
  return text;
}

// Says in words why a zone is invalid once clamped to a `screenSize` screen.
std::string WhyInvalid(const Zone& requested, const Zone& clamped,
                       const std::string& screenSize) {
  char text[256];
  if (clamped.x2 < clamped.x1) {
    std::snprintf(text, sizeof text,
                  "its right edge x2 = %d lies left of its "
                  "left edge x1 = %d",
                  clamped.x2, clamped.x1);
  } else {
    std::snprintf(text, sizeof text,
                  "its bottom edge y2 = %d lies above its "
                  "top edge y1 = %d",
                  clamped.y2, clamped.y1);
  }
  return "the search zone " + ZoneText(requested) + ", clamped to the " +
         screenSize + " screen, is " + ZoneText(clamped) + ": " + text;
}

}  // namespace tarvex
