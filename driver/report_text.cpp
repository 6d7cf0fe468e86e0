#include "driver/report_text.h"

#include <cstdio>
#include <string>

#include "driver/hit_line.h"

namespace tarvex {

// Whole milliseconds, truncated toward zero, as the report prints them.
std::int64_t WholeMilliseconds(std::int64_t nanoseconds) {
  return nanoseconds / 1000000;
}

// Explains on standard error a run that found very many hits: the deviation
// where it lets every pixel match, or else how much of the zone has the
// pattern's corner colour, whose screen pixels are skipped (so an area of
// that colour matches whatever else the pattern holds), and what to do
// about it.
void ExplainFlood(const ImageDescriptor& screen, const ImageDescriptor& pattern,
                  const Zone& zone, int colorDeviation, std::size_t hits,
                  std::ostream& diagnostics) {
  if (colorDeviation >= 100) {
    // Every channel value lies within the whole range of any other.
    diagnostics << "note: " << hits
                << " hits. At --d 100 every screen pixel matches every "
                   "pattern pixel: lower --d."
                << std::endl;
    return;
  }
  const std::uint8_t* corner = pattern.Pixel(0, 0);
  std::int64_t cornerPixels = 0;
  for (int y = zone.y1; y < zone.y2; ++y) {
    const std::uint8_t* pixel = screen.Pixel(zone.x1, y);
    for (int x = zone.x1; x < zone.x2; ++x, pixel += 3) {
      cornerPixels += pixel[0] == corner[0] && pixel[1] == corner[1] &&
                      pixel[2] == corner[2];
    }
  }
  const std::int64_t zonePixels =
      std::int64_t{zone.x2 - zone.x1} * (zone.y2 - zone.y1);
  const double share = zonePixels > 0
                           ? 100.0 * static_cast<double>(cornerPixels) /
                                 static_cast<double>(zonePixels)
                           : 0;
  char percent[32];
  std::snprintf(percent, sizeof percent, "%.1f", share);
  diagnostics << "note: " << hits << " hits. " << cornerPixels << " of the "
              << zonePixels << " pixels of the zone (" << percent
              << " %) have the pattern's top-left colour (red "
              << int{corner[2]} << ", green " << int{corner[1]} << ", blue "
              << int{corner[0]}
              << "); screen pixels of that colour are skipped, so";
  if (share >= 10) {
    diagnostics << " areas of it match almost any pattern. Cut the pattern "
                   "so that its top-left pixel is a colour the background "
                   "does not have.";
  } else {
    diagnostics << " they are not the reason. The pattern may be flat or "
                   "common: raise --a or lower --d, or cut a more distinctive "
                   "pattern.";
  }
  diagnostics << std::endl;
}

void WriteSettingsBlock(const BenchmarkSettings& settings,
                        const ImageDescriptor& screen,
                        const ImageDescriptor& pattern, const Zone& zone,
                        std::ostream& out) {
  out << "\n"
      << "Benchmark settings:" << std::endl;
  out << "\tAccuracy: " << settings.accuracy << std::endl;
  out << "\tColor deviation (absolute): " << settings.colorDeviation
      << std::endl;
  out << "\tMax found images count: " << settings.maxFoundCount << std::endl;
  out << "\tScreen width: " << screen.width << std::endl;
  out << "\tScreen height: " << screen.height << std::endl;
  out << "\tPattern width: " << pattern.width << std::endl;
  out << "\tPattern height: " << pattern.height << std::endl;
  out << "\tSearch zone: "
      << "(" << zone.x1 << ", " << zone.y1 << ", " << zone.x2 << ", " << zone.y2
      << ")" << std::endl;
  out << std::boolalpha << "\tShow results: " << settings.showResults
      << std::endl;
  out << std::endl;
}

// Writes one line a hit. Only the order of lines is observable on the one
// stream, so the lines are formatted into a buffer and written in large
// pieces, the stream flushed after the last; a failed write still fails.
void WriteHitLines(const std::vector<FoundItem>& hits, std::ostream& out) {
  constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  std::string piece;
  piece.reserve(kPieceBytes + 64);
  ScoreTexts scores;
  for (const FoundItem& hit : hits) {
    AppendHitLine(piece, hit, scores);
    if (piece.size() >= kPieceBytes) {
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
      piece.clear();
    }
  }
  out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
  out.flush();
}

void WriteReport(const BenchmarkSettings& settings, const RunSample& sample,
                 const std::vector<FoundItem>& hits, std::ostream& out) {
  out << "Tarvex processing time: "
      << WholeMilliseconds(sample.searchNanoseconds) << "[ms]" << std::endl;
  out << std::endl;
  out << "Found: " << hits.size() << std::endl;
  if (settings.showResults) WriteHitLines(hits, out);
  out << std::endl;
  out << "Total time elapsed: " << WholeMilliseconds(sample.TotalNanoseconds())
      << "[ms]" << std::endl;
}

// Warns on standard error of outliers among the timed runs and of a cold
// first run far slower than the rest.
void WarnOfOutliers(const RunReport& report, std::ostream& diagnostics) {
  for (const EngineStatistics& statistics : report.engines) {
    std::string found;
    for (std::size_t n = 0; n < kPhases.size(); ++n) {
      const Outliers& outliers = statistics.outliers[n];
      if (outliers.Any() == 0 || kPhases[n].cpu) continue;
      found += std::string(found.empty() ? "" : "; ") + kPhases[n].name + " " +
               std::to_string(outliers.mild) + " mild, " +
               std::to_string(outliers.severe) + " severe (Tukey), " +
               std::to_string(outliers.modifiedZ) + " by modified Z-score";
    }
    if (!found.empty()) {
      diagnostics << "warning: outliers among the " << statistics.timedRuns
                  << " timed runs of the " << EngineName(statistics.engine)
                  << " scan: " << found << "; the machine may be busy"
                  << std::endl;
    }
    if (statistics.coldRunSlow) {
      diagnostics << "warning: the first run of the "
                  << EngineName(statistics.engine)
                  << " scan searched more than twice as long as the others "
                     "(it pays for first touches); use --w 1 or more to "
                     "leave it out"
                  << std::endl;
    }
  }
}

}  // namespace tarvex
