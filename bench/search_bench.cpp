// The band scans and the zone search on the realistic screenshots of
// examples/screens (light and dark desktops at 1920 x 1080 and 3840 x 2160)
// and on the simple example desktop, beside the floor kernel on the same
// images and threads (bench/floor_kernel.h): the search over the floor is
// what is left to win. Arguments of every case: screen (0 light 1080p,
// 1 dark 1080p, 2 light 4K, 3 dark 4K, 4 the example desktop), pattern
// (0: occurs once, 1: several times, 2: never, 3: a button whose corner
// colour covers a large share of the screen; the example desktop has none),
// deviation; the zone and floor
// cases also the processors they use (0: every one this process may run
// on). Deviation 20 on the example desktop with its once-pattern gives
// 376,024 hits, for the cost of gathering and returning many. Among them, the
// vector throughput cap (bench/vector_cap_loop.h), so that a search's
// speed-up and the cap are measured in the same minutes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>

#include "bench/first_compared_floor.h"
#include "bench/floor_kernel.h"
#include "bench/vector_cap_loop.h"
#include "imaging/image_loader.h"
#include "search/search.h"
#include "search/search_memory.h"
#include "search/tolerance_table.h"
#include "search/worker_pool.h"

namespace tarvex {
namespace {

constexpr int kScreens = 5;
constexpr int kPatterns = 4;

struct Images {
  Images() {
    const std::string examples = TARVEX_EXAMPLES;
    const char* const names[] = {"light_1080p", "dark_1080p", "light_4k",
                                 "dark_4k"};
    const char* const kinds[] = {"once", "several", "never", "button"};
    for (int screen = 0; screen < 4; ++screen) {
      const std::string base = examples + "/screens/" + names[screen];
      screens[screen] = LoadImageDescriptor(base + ".png");
      for (int kind = 0; kind < kPatterns; ++kind) {
        patterns[screen][kind] =
            LoadImageDescriptor(base + "_" + kinds[kind] + ".png");
      }
    }
    screens[4] = LoadImageDescriptor(examples + "/desktop.png");
    patterns[4][0] = LoadImageDescriptor(examples + "/pattern_once.png");
    patterns[4][1] = LoadImageDescriptor(examples + "/pattern_several.png");
    patterns[4][2] = LoadImageDescriptor(examples + "/pattern_none.png");
    BuildToleranceTable(0, 256, 0, 256, kMaxColorDeviation);
  }
  std::array<ImageDescriptor, kScreens> screens;
  std::array<std::array<ImageDescriptor, kPatterns>, kScreens> patterns;
};

const Images& Shared() {
  static const Images images;
  return images;
}

void CaseArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"screen", "pattern", "deviation"});
  for (int screen = 0; screen < kScreens; ++screen) {
    for (int pattern : {0, 2}) {
      for (int deviation : {0, 10}) b->Args({screen, pattern, deviation});
    }
  }
}

// The query of a case: the whole screen at accuracy 80, no hit limit.
SearchQuery CaseQuery(const benchmark::State& state) {
  const Images& images = Shared();
  const auto screen = static_cast<std::size_t>(state.range(0));
  const auto pattern = static_cast<std::size_t>(state.range(1));
  const ImageDescriptor& image = images.screens[screen];
  return {&image,
          &images.patterns[screen][pattern],
          Zone{0, 0, image.width, image.height},
          80,
          -1,
          static_cast<int>(state.range(2))};
}

// Skips a case whose screen has no pattern of its kind (the example
// desktop has no button).
bool SkippedWithoutPattern(benchmark::State& state, const SearchQuery& query) {
  if (query.pattern->width != 0) return false;
  state.SkipWithError("no such pattern for this screen");
  return true;
}

int CaseProcessors(const benchmark::State& state) {
  return state.range(3) > 0 ? static_cast<int>(state.range(3))
                            : LogicalProcessorCount();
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

// Times the search of a case's query on `context` (its pool of threads
// started once and its working memory kept, as the program's runs after the
// first find them, so that each iteration is a warm search).
// With `mostRows`, only the zone's first rows are searched.
void TimeZoneSearch(benchmark::State& state, const SearchContext& context,
                    int mostRows = 0) {
  SearchQuery query = CaseQuery(state);
  if (mostRows > 0) {
    query.zone.y2 = std::min(query.zone.y2, query.zone.y1 + mostRows);
  }
  if (SkippedWithoutPattern(state, query)) return;
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = Search(query, context).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["processors"] = context.processorCount;
  state.SetItemsProcessed(state.iterations() * query.screen->width *
                          query.screen->height);
}

// The whole zone on every processor, as the program searches it.
template <ScanEngine engine>
void ZoneOnProcessors(benchmark::State& state) {
  WorkerPool pool;
  SearchMemory memory;
  TimeZoneSearch(state, {.engine = engine,
                         .processorCount = CaseProcessors(state),
                         .pool = &pool,
                         .memory = &memory});
}

// A strip of 32 rows of candidates, as a search of a small zone makes: short
// enough that starting the tasks, and waking threads that fell asleep, weigh
// as much as the rows.
void StripOnProcessors(benchmark::State& state) {
  WorkerPool pool;
  SearchMemory memory;
  TimeZoneSearch(state,
                 {.processorCount = CaseProcessors(state),
                  .pool = &pool,
                  .memory = &memory},
                 32);
}

// The zone search of ZoneOnProcessors with the 32-lane AVX2 scan, beside the
// 64-lane AVX-512 one that a processor with AVX-512 VBMI runs by default.
void ZoneWithAvx2(benchmark::State& state) {
  std::int64_t avx2 = 0;
  for (const std::int64_t set : InstructionSets()) {
    if (std::string(InstructionSetName(set)) == "AVX2") avx2 = set;
  }
  if (avx2 == 0) {
    state.SkipWithError("this processor does not run the AVX2 scan");
    return;
  }
  WorkerPool pool;
  SearchMemory memory;
  TimeZoneSearch(state, {.processorCount = CaseProcessors(state),
                         .pool = &pool,
                         .memory = &memory,
                         .instructionSet = avx2});
}

// The floor kernel on a case's images and processors.
void FloorOnProcessors(benchmark::State& state) {
  const SearchQuery query = CaseQuery(state);
  if (SkippedWithoutPattern(state, query)) return;
  const int processors = CaseProcessors(state);
  WorkerPool pool;
  bench::FloorPlanes planes;
  std::uint64_t matches = 0;
  for (auto _ : state) {
    matches =
        bench::FirstPixelFloor(*query.screen, *query.pattern,
                               query.colorDeviation, processors, pool, planes);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["processors"] = processors;
  state.SetItemsProcessed(state.iterations() * query.screen->width *
                          query.screen->height);
}

// The honest floor (bench/first_compared_floor.h) of one instruction set on
// a case's images and processors.
template <bench::FloorInstructionSet kSet>
void FirstComparedFloorOnProcessors(benchmark::State& state) {
  const SearchQuery query = CaseQuery(state);
  if (!bench::ProcessorRunsFloor(kSet)) {
    state.SkipWithError("this processor does not run this floor");
    return;
  }
  if (SkippedWithoutPattern(state, query)) return;
  const int processors = CaseProcessors(state);
  WorkerPool pool;
  bench::FirstComparedRoom room;
  std::uint64_t matches = 0;
  for (auto _ : state) {
    matches = bench::FirstComparedFloor(*query.screen, *query.pattern,
                                        query.colorDeviation, kSet, processors,
                                        pool, room);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["processors"] = processors;
  state.SetItemsProcessed(state.iterations() * query.screen->width *
                          query.screen->height);
}

// Copies of the cap's loop at once, one a thread on `threads` threads (0:
// every processor), timed from their start: n times Cap/copies/threads:1's
// time over Cap/copies/threads:n's is the cap of n processors.
void CapCopies(benchmark::State& state) {
  const int threads = state.range(0) > 0 ? static_cast<int>(state.range(0))
                                         : LogicalProcessorCount();
  for (auto _ : state) state.SetIterationTime(bench::CopiesAtOnce(threads));
  state.counters["threads"] = threads;
}

void ZoneArguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"screen", "pattern", "deviation", "processors"});
  for (int processors : {1, 2, 0}) {
    for (int screen = 0; screen < kScreens; ++screen) {
      for (int pattern = 0; pattern < kPatterns; ++pattern) {
        for (int deviation : {0, 10}) {
          b->Args({screen, pattern, deviation, processors});
        }
      }
    }
    b->Args({4, 0, 20, processors});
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
BENCHMARK(StripOnProcessors)
    ->Name("Strip/engine")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ZoneWithAvx2)
    ->Name("Zone/avx2")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CapCopies)
    ->Name("Cap/copies")
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FloorOnProcessors)
    ->Name("Zone/floor")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FirstComparedFloorOnProcessors<bench::FloorInstructionSet::kAvx2>)
    ->Name("Zone/honest_floor_avx2")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FirstComparedFloorOnProcessors<bench::FloorInstructionSet::kAvx512>)
    ->Name("Zone/honest_floor_avx512")
    ->Apply(ZoneArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
