// OpenCV's matchTemplate (TM_SQDIFF) on the same images, the tool users often
// take instead. It scores differently; this is only a speed comparison.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace {

// Arguments: screen (0: the example desktop, 1: 3840 x 2160, four copies of
// it, as in search_bench), pattern (0: once, 1: absent).
void MatchTemplate(benchmark::State& state) {
  const std::string examples = TARVEX_EXAMPLES;
  const cv::Mat desktop =
      cv::imread(examples + "/desktop.png", cv::IMREAD_COLOR);
  const cv::Mat pattern =
      cv::imread(examples + (state.range(1) == 0 ? "/pattern_once.png"
                                                 : "/pattern_none.png"),
                 cv::IMREAD_COLOR);
  if (desktop.empty() || pattern.empty()) {
    state.SkipWithError("cannot read the example images");
    return;
  }
  cv::Mat screen = desktop;
  if (state.range(0) == 1) cv::repeat(desktop, 2, 2, screen);
  state.counters["threads"] = cv::getNumThreads();
  cv::Mat result;
  for (auto _ : state) {
    cv::matchTemplate(screen, pattern, result, cv::TM_SQDIFF);
    benchmark::DoNotOptimize(result.data);
  }
}

BENCHMARK(MatchTemplate)
    ->Name("OpenCV/matchTemplate_sqdiff")
    ->ArgNames({"screen", "pattern"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
