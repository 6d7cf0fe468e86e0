// The band scans and the zone search on the example desktop (1920 x 1080) and
// on a 3840 x 2160 screen made of four copies of it. Arguments of every case:
// screen (0: desktop, 1: 4K), pattern (0: once, 1: absent), deviation; the
// zone cases also the processors they use (0: every one this process may
// run on). Deviation 20 on the desktop gives 376,024 hits, for the cost of
// gathering and returning many.
#include <benchmark/benchmark.h>

#include <string>

#include "imaging/image_loader.h"
#include "search/search.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"

namespace tarvex {
namespace {

struct Images {
  Images() {
    const std::string examples = TARVEX_EXAMPLES;
    desktop = LoadImageDescriptor(examples + "/desktop.png");
    patterns[0] = LoadImageDescriptor(examples + "/pattern_once.png");
    patterns[1] = LoadImageDescriptor(examples + "/pattern_none.png");
    large = MakeImageDescriptor(desktop.width * 2, desktop.height * 2);
    for (int y = 0; y < large.height; ++y) {
      for (int x = 0; x < large.width; ++x) {
        const std::uint8_t* from =
            desktop.Pixel(x % desktop.width, y % desktop.height);
        std::copy(from, from + 3, large.Pixel(x, y));
      }
    }
    BuildToleranceTable(0, 256, 0, 256, kMaxColorDeviation);
  }
  const ImageDescriptor& Screen(std::int64_t which) const {
    return which ? large : desktop;
  }
  ImageDescriptor desktop;
  ImageDescriptor large;
  ImageDescriptor patterns[2];
};

const Images& Shared() {
  static const Images images;
  return images;
}

void CaseArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"screen", "pattern", "deviation"});
  for (int screen : {0, 1}) {
    for (int pattern : {0, 1}) {
      for (int deviation : {0, 10}) b->Args({screen, pattern, deviation});
    }
  }
}

// The query of a case: the whole screen at accuracy 80, no hit limit.
SearchQuery CaseQuery(const benchmark::State& state) {
  const Images& images = Shared();
  const ImageDescriptor& screen = images.Screen(state.range(0));
  return {&screen,
          &images.patterns[state.range(1)],
          Zone{0, 0, screen.width, screen.height},
          80,
          -1,
          static_cast<int>(state.range(2))};
}

// One band scan of the whole screen on the calling thread.
template <ScanEngine engine>
void BandOnOneThread(benchmark::State& state) {
  const SearchQuery query = CaseQuery(state);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = Search(query, {.engine = engine, .processorCount = 1}).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetItemsProcessed(state.iterations() * query.screen->width *
                          query.screen->height);
}

// The whole zone on every processor, as the program searches it: on a pool of
// threads started once, so that each iteration is a warm search.
template <ScanEngine engine>
void ZoneOnProcessors(benchmark::State& state) {
  const SearchQuery query = CaseQuery(state);
  const int processors = state.range(3) > 0 ? static_cast<int>(state.range(3))
                                            : LogicalProcessorCount();
  WorkerPool pool;
  const SearchContext context{
      .engine = engine, .processorCount = processors, .pool = &pool};
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = Search(query, context).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["processors"] = processors;
  state.SetItemsProcessed(state.iterations() * query.screen->width *
                          query.screen->height);
}

void ZoneArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"screen", "pattern", "deviation", "processors"});
  for (int processors : {1, 0}) {
    for (int screen : {0, 1}) {
      for (int pattern : {0, 1}) {
        for (int deviation : {0, 10}) {
          b->Args({screen, pattern, deviation, processors});
        }
      }
    }
    b->Args({0, 0, 20, processors});
  }
}

// The run fills the whole table once before the search, outside its timing.
void FillToleranceTable(benchmark::State& state) {
  for (auto _ : state) {
    BuildToleranceTable(0, 256, 0, 256, kMaxColorDeviation);
    benchmark::DoNotOptimize(ToleranceTable[12345]);
  }
  state.SetBytesProcessed(state.iterations() * kToleranceTableSize);
}
BENCHMARK(FillToleranceTable)
    ->Name("ToleranceTable/fill")
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BandOnOneThread<ScanEngine::kReference>)
    ->Name("Band/reference")
    ->Apply(CaseArguments)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BandOnOneThread<ScanEngine::kVector>)
    ->Name("Band/engine")
    ->Apply(CaseArguments)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ZoneOnProcessors<ScanEngine::kReference>)
    ->Name("Zone/reference")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ZoneOnProcessors<ScanEngine::kVector>)
    ->Name("Zone/engine")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
