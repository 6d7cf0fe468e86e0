// OpenCV's matchTemplate (TM_SQDIFF) on the same images, the tool users often
// take instead. It scores differently; this is only a speed comparison.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

void MatchTemplate(benchmark::State& state) {
  const std::string examples = TARVEX_EXAMPLES;
  const cv::Mat screen =
      cv::imread(examples + "/desktop.png", cv::IMREAD_COLOR);
  const cv::Mat pattern =
      cv::imread(examples + (state.range(0) == 0 ? "/pattern_once.png"
                                                 : "/pattern_none.png"),
                 cv::IMREAD_COLOR);
  if (screen.empty() || pattern.empty()) {
    state.SkipWithError("cannot read the example images");
    return;
  }
  state.counters["threads"] = cv::getNumThreads();
  cv::Mat result;
  for (auto _ : state) {
    cv::matchTemplate(screen, pattern, result, cv::TM_SQDIFF);
    benchmark::DoNotOptimize(result.data);
  }
}

BENCHMARK(MatchTemplate)
    ->Name("OpenCV/matchTemplate_sqdiff")
    ->ArgName("pattern")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
