#include "driver/result_files.h"

#include <png.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "driver/build_info.h"
#include "search/zone_search.h"

namespace tarvex {
namespace {

using nlohmann::json;

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
      }
    }
  }
  return "unknown";
}

std::string Kernel() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + " " + names.release;
}

json Phase(const PhaseStatistics& phase) {
  return {{"minMs", phase.minimum},
          {"medianMs", phase.median},
          {"meanMs", phase.mean},
          {"maxMs", phase.maximum},
          {"stddevMs", phase.deviation}};
}

json Sample(const RunSample& sample) {
  return {{"warmup", sample.warmup},
          {"screenLoadNs", sample.screenLoadNanoseconds},
          {"patternLoadNs", sample.patternLoadNanoseconds},
          {"searchNs", sample.searchNanoseconds},
          {"totalNs", sample.TotalNanoseconds()},
          {"bandNs", sample.bands.bandNanoseconds},
          {"leftoverNs", sample.bands.leftoverNanoseconds}};
}

}  // namespace

void WriteJsonResults(const std::string& path, const RunDescription& run,
                      const std::vector<RunSample>& samples) {
  const BenchmarkSettings& settings = *run.settings;
  json engines = json::array();
  json engineNames = json::array();
  for (const ScanEngine engine : EnginesOf(settings)) {
    engineNames.push_back(EngineName(engine));
    const EngineStatistics statistics = StatisticsFor(samples, engine);
    json engineSamples = json::array();
    for (const RunSample& sample : samples) {
      if (sample.engine == engine) engineSamples.push_back(Sample(sample));
    }
    engines.push_back({{"engine", EngineName(engine)},
                       {"instructionSet", engine == ScanEngine::kVector
                                              ? json(run.instructionSet)
                                              : json(nullptr)},
                       {"samples", engineSamples},
                       {"statistics",
                        {{"timedRuns", statistics.timedRuns},
                         {"screenLoad", Phase(statistics.screenLoad)},
                         {"patternLoad", Phase(statistics.patternLoad)},
                         {"search", Phase(statistics.search)},
                         {"total", Phase(statistics.total)}}},
                       {"cold", Sample(statistics.cold)}});
  }
  json document = {
      {"program",
       {{"name", "Tarvex benchmark"},
        {"version", "0.0.0a"},
        {"buildType", kBuildTypeWord},
        {"architecture", kArchitectureWord}}},
      {"machine",
       {{"processorModel", ProcessorModel()},
        {"logicalProcessors", LogicalProcessorCount()},
        {"kernel", Kernel()}}},
      {"settings",
       {{"screen", settings.screenFilePath},
        {"pattern", settings.patternFilePath},
        {"zone", {run.zone[0], run.zone[1], run.zone[2], run.zone[3]}},
        // Not a number has no JSON form: null.
        {"accuracy", std::isnan(settings.accuracy) ? json(nullptr)
                                                   : json(settings.accuracy)},
        {"colorDeviation", settings.colorDeviation},
        {"maxFoundCount", settings.maxFoundCount},
        {"timedRuns", settings.timedRuns},
        {"warmupRuns", settings.warmupRuns},
        {"engines", engineNames}}},
      {"screen", {{"width", run.screenWidth}, {"height", run.screenHeight}}},
      {"pattern", {{"width", run.patternWidth}, {"height", run.patternHeight}}},
      {"processorsUsed", run.processorCount},
      {"workerCount", std::max(run.processorCount - 1, 0)},
      {"hitCount", run.hitCount},
      {"engines", engines}};
  if (settings.bothEngines) {
    const EngineRatio ratio = RatioOfEngines(samples);
    document["referenceOverVector"] = {{"searchMedianRatio", ratio.median},
                                       {"pairMinRatio", ratio.pairMinimum},
                                       {"pairMaxRatio", ratio.pairMaximum}};
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(std::strerror(errno));
  // Invalid UTF-8 in a path is replaced rather than refused.
  file << document.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
  file.close();
  if (!file) throw std::runtime_error(std::strerror(errno));
}

namespace {

struct PngWriter {
  explicit PngWriter(std::FILE* file) : file(file) {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr,
                                  nullptr);
    if (png != nullptr) info = png_create_info_struct(png);
    if (png == nullptr || info == nullptr) throw std::bad_alloc();
  }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  std::FILE* file;
  png_structp png = nullptr;
  png_infop info = nullptr;
};

// Writes BGR rows; false when libpng failed.
bool WriteRows(PngWriter& writer, int width, int height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(writer.png))) return false;
  png_init_io(writer.png, writer.file);
  png_set_IHDR(writer.png, writer.info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(writer.png, 3);
  png_write_info(writer.png, writer.info);
  png_set_bgr(writer.png);
  png_write_image(writer.png, rows);
  png_write_end(writer.png, writer.info);
  return true;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void WriteMarkedScreen(const std::string& path, const ImageDescriptor& screen,
                       int patternWidth, int patternHeight,
                       const std::vector<FoundItem>& hits) {
  const std::size_t rowBytes = static_cast<std::size_t>(screen.width) * 3;
  std::vector<std::uint8_t> pixels(rowBytes *
                                   static_cast<std::size_t>(screen.height));
  for (int y = 0; y < screen.height; ++y) {
    std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(y),
                screen.Pixel(0, y), rowBytes);
  }
  const auto paint = [&](int x, int y) {
    std::uint8_t* pixel = pixels.data() +
                          rowBytes * static_cast<std::size_t>(y) +
                          static_cast<std::size_t>(x) * 3;
    pixel[0] = 255;  // blue
    pixel[1] = 0;    // green
    pixel[2] = 255;  // red
  };
  for (const FoundItem& hit : hits) {
    // The rectangle's last column and row, clipped to the screen.
    const int right = std::min(hit.x + patternWidth - 1, screen.width - 1);
    const int bottom = std::min(hit.y + patternHeight - 1, screen.height - 1);
    for (int x = hit.x; x <= right; ++x) {
      paint(x, hit.y);
      if (hit.y + patternHeight - 1 == bottom) paint(x, bottom);
    }
    for (int y = hit.y; y <= bottom; ++y) {
      paint(hit.x, y);
      if (hit.x + patternWidth - 1 == right) paint(right, y);
    }
  }
  const std::unique_ptr<std::FILE, FileCloser> file(
      std::fopen(path.c_str(), "wb"));
  if (!file) throw std::runtime_error(std::strerror(errno));
  std::vector<png_bytep> rows(static_cast<std::size_t>(screen.height));
  for (int y = 0; y < screen.height; ++y) {
    rows[static_cast<std::size_t>(y)] =
        pixels.data() + rowBytes * static_cast<std::size_t>(y);
  }
  PngWriter writer(file.get());
  if (!WriteRows(writer, screen.width, screen.height, rows.data()) ||
      std::fflush(file.get()) != 0 || std::ferror(file.get())) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : "PNG write failed");
  }
}

}  // namespace tarvex
