/*
 * Builds the JSON report and the marked screenshot from finished runs. The JSON grows as a tree in
 * memory, from samples and phase statistics to engines to the whole document, and is written in
 * one go. Its phase and statistic keys come from kPhases and kStatistics, the tables the figures
 * are computed by, so a new table entry reaches the JSON without a change here. The rectangles are
 * painted on a copy, which leaves the caller's screen as it was.
 */
#include "driver/result_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "driver/build_info.h"
#include "imaging/image_writers.h"

namespace tarvex {
namespace {

using nlohmann::json;

// Pairs values with keys by position alone: StatisticsOf fills the array in the order of
// kStatistics, so values[1] is stored under "medianMs".
json PhaseJson(const PhaseStatistics& values) {
  json phase = json::object();
  for (std::size_t n = 0; n < kStatistics.size(); ++n) {
    phase[kStatistics[n].key] = values[n];
  }
  return phase;
}

// Samples keep their raw nanoseconds, whereas the statistics beside them in the JSON are
// fractional milliseconds.
json SampleJson(const RunSample& sample) {
  json entry = {{"warmup", sample.warmup}};
  for (const Phase& phase : kPhases) {
    entry[phase.sampleKey] = phase.nanoseconds(sample);
  }
  entry["bandNs"] = sample.search.times.bandNanoseconds;
  entry["leftoverNs"] = sample.search.times.leftoverNanoseconds;
  return entry;
}

// A JSON string cannot be made from a null pointer, so absent text becomes null.
json OrNull(const char* text) { return text != nullptr ? json(text) : json(); }

json EngineJson(const RunReport& report, const EngineStatistics& statistics) {
  json samples = json::array();
  for (const RunSample& sample : report.samples) {
    if (sample.engine == statistics.engine)
      samples.push_back(SampleJson(sample));
  }
  json phases = {{"timedRuns", statistics.timedRuns}};
  for (std::size_t n = 0; n < kPhases.size(); ++n) {
    phases[kPhases[n].key] = PhaseJson(statistics.phases[n]);
  }
  // The facts about the scan are those of the engine's cold run; later samples are not consulted
  // for them.
  const SearchReport& search = statistics.cold.search;
  return {{"engine", EngineName(statistics.engine)},
          {"instructionSet", OrNull(search.instructionSet)},
          {"scanRan", EngineName(search.engineRun)},
          {"fallbackReason", OrNull(search.fallbackReason)},
          {"scheduling", SchedulingName(search.scheduling)},
          {"samples", samples},
          {"statistics", phases},
          {"cold", SampleJson(statistics.cold)}};
}

json ReportJson(const RunReport& report) {
  // Dereferenced unchecked: the report must carry its settings.
  const BenchmarkSettings& settings = *report.settings;
  const MachineDescription& machine = report.machine;
  json engineNames = json::array();
  json engines = json::array();
  for (const EngineStatistics& statistics : report.engines) {
    engineNames.push_back(EngineName(statistics.engine));
    engines.push_back(EngineJson(report, statistics));
  }
  const Zone& zone = report.zone;
  // The library makes an object of a braced list whose elements are all pairs starting with a
  // string, and an array of any other: the zone's four numbers become an array.
  json document = {
      {"program",
       {{"name", "Tarvex benchmark"},
        {"version", "0.0.0a"},
        {"buildType", kBuildTypeWord},
        {"architecture", kArchitectureWord}}},
      {"machine",
       {{"processorModel", machine.processorModel},
        {"logicalProcessors", machine.logicalProcessors},
        {"kernel", machine.kernel}}},
      {"settings",
       {{"screen", settings.screenFilePath},
        {"pattern", settings.patternFilePath},
        {"zone", {zone.x1, zone.y1, zone.x2, zone.y2}},
        // Not a number has no JSON form: null.
        {"accuracy", std::isnan(settings.accuracy) ? json(nullptr)
                                                   : json(settings.accuracy)},
        {"colorDeviation", settings.colorDeviation},
        {"maxFoundCount", settings.maxFoundCount},
        {"timedRuns", settings.timedRuns},
        {"warmupRuns", settings.warmupRuns},
        {"engines", engineNames}}},
      {"screen",
       {{"width", report.screen.width}, {"height", report.screen.height}}},
      {"pattern",
       {{"width", report.pattern.width}, {"height", report.pattern.height}}},
      {"processorsUsed", machine.logicalProcessors},
      {"workerCount", machine.bandTasks},
      {"hitCount", report.hitCount},
      {"engines", engines}};
  // The key is left out when there is no ratio, so a reader must treat it as optional.
  if (report.ratio) {
    document["referenceOverVector"] = {
        {"searchMedianRatio", report.ratio->median},
        {"pairMinRatio", report.ratio->pairMinimum},
        {"pairMaxRatio", report.ratio->pairMaximum}};
  }
  return document;
}

}  // namespace

void WriteJsonResults(const std::string& path, const RunReport& report) {
  // Built before the file is opened, so a failure while building leaves an existing file
  // untruncated.
  const json document = ReportJson(report);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(std::strerror(errno));
  // Invalid UTF-8 in a path is replaced rather than refused.
  file << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  // Closing flushes the last buffered bytes, so a full disk can still show up in the check below;
  // the destructor would swallow that error.
  file.close();
  if (!file) throw std::runtime_error(std::strerror(errno));
}

void WriteMarkedScreen(const std::string& path, const ImageDescriptor& screen,
                       ImageSize pattern, const std::vector<FoundItem>& hits) {
  ImageDescriptor marked = MakeImageDescriptor(screen.width, screen.height);
  // Copying row by row needs no equal row padding in the two images.
  for (int y = 0; y < screen.height; ++y) {
    std::memcpy(marked.Pixel(0, y), screen.Pixel(0, y),
                static_cast<std::size_t>(screen.width) * 3);
  }
  // Checks no bounds: a hit's top-left corner must lie on the screen, and the far sides are
  // clipped before they are painted.
  const auto paint = [&marked](int x, int y) {
    std::uint8_t* pixel = marked.Pixel(x, y);
    pixel[0] = 255;  // blue
    pixel[1] = 0;    // green
    pixel[2] = 255;  // red
  };
  for (const FoundItem& hit : hits) {
    // The rectangle's last column and row, clipped to the screen; the
    // clipped sides are not drawn.
    const std::int64_t farColumn = std::int64_t{hit.x} + pattern.width - 1;
    const std::int64_t farRow = std::int64_t{hit.y} + pattern.height - 1;
    // The sums are 64-bit so that a large pattern size cannot overflow them. On a screen 100 wide,
    // a hit at x 95 with a pattern 10 wide has farColumn 104 and right 99: the top edge stops at
    // 99, and the right side is left out because the two differ.
    const int right =
        static_cast<int>(std::min<std::int64_t>(farColumn, screen.width - 1));
    const int bottom =
        static_cast<int>(std::min<std::int64_t>(farRow, screen.height - 1));
    for (int x = hit.x; x <= right; ++x) {
      paint(x, hit.y);
      if (farRow == bottom) paint(x, bottom);
    }
    for (int y = hit.y; y <= bottom; ++y) {
      paint(hit.x, y);
      if (farColumn == right) paint(right, y);
    }
  }
  // The settings refused any other extension before the first run.
  WriteImageFile(path, marked,
                 ImageFileTypeOf(path).value_or(ImageFileType::kPng));
}

}  // namespace tarvex
