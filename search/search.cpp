/*
 * Runs a query through either the plain reference scan or the vectorised one and records in a
 * report what was done. The free Search settles the processor count, checks the tolerance table
 * for the query's deviation, picks the scan and its scheduling, and hands the rows to band tasks.
 * SearchZone and SearchBand wrap it for plain arguments. SearchEngine keeps threads and memory
 * between searches; its constructor starts the table's fill aside, and its searches wait for that
 * fill before they touch either.
 */
#include "search/search.h"

#include <algorithm>
#include <future>
#include <system_error>
#include <utility>

#include "base/kept_block.h"
#include "search/band_scheduler.h"
#include "search/reference_band_scan.h"
#include "search/search_memory.h"
#include "search/tolerance_table.h"
#include "search/vector_band_scan.h"
#include "search/worker_pool.h"

namespace tarvex {
namespace {

// The specified search: the reference scan in fixed bands.
std::vector<FoundItem> ReferenceSearch(const SearchQuery& query,
                                       const BandTasks& tasks) {
  BandWork work;
  work.scanRows = [&query](int /*task*/, int y1, int y2) {
    // A copy for each call, as tasks may run at once; only the rows change, so the zone's columns
    // and the hit limit hold in every band.
    SearchQuery band = query;
    band.zone.y1 = y1;
    band.zone.y2 = y2;
    return ReferenceSearchBand(band);
  };
  // With a limit of 5, where a band stops depends on the hits of its earlier rows, so its rows
  // cannot be scanned apart; at 0 or -1 nothing carries over from row to row.
  work.rowsIndependent = query.maxFoundCount <= 0;
  return ScanFixedBands(work, query.zone.y1, query.zone.y2, tasks);
}

}  // namespace

std::vector<FoundItem> Search(const SearchQuery& query,
                              const SearchContext& context) {
  SearchReport unused;
  SearchReport& report = context.report != nullptr ? *context.report : unused;
  // Clears what an earlier search left in a reused report: the reference path never sets
  // instructionSet, and fallbackReason is written only on a fallback.
  report = {};
  BandTasks tasks;
  tasks.processorCount = context.processorCount > 0 ? context.processorCount
                                                    : LogicalProcessorCount();
  tasks.pool = context.pool;
  tasks.times = context.report != nullptr ? &report.times : nullptr;
  tasks.running = &report.tasksRun;
  const ToleranceTableView table = CurrentToleranceTable();
  report.engineRun = context.engine;
  if (context.engine == ScanEngine::kVector &&
      !table.IsComplete(query.colorDeviation)) {
    // The vectorised scan compares through the table's windows, which stand
    // for its entries only where one fill wrote all of them.
    report.engineRun = ScanEngine::kReference;
    report.fallbackReason =
        "the tolerance table is not filled whole for this deviation";
  }
  if (report.engineRun == ScanEngine::kReference) {
    report.scheduling = RowScheduling::kFixedBands;
    report.tasksPlanned = std::max(BandTaskCount(tasks.processorCount), 1);
    return ReferenceSearch(query, tasks);
  }
  // The plain scan keeps the specified bands; the vectorised one shares the
  // rows out whenever the hits cannot tell.
  report.scheduling = ChooseScheduling(query.maxFoundCount, true);
  // Receives the set that ran, which context.instructionSet cannot tell when it is 0.
  std::int64_t instructionSetRun = 0;
  std::vector<FoundItem> found = VectorSearch(
      query, table, report.scheduling, tasks, context.memory,
      context.instructionSet, &report.tasksPlanned, &instructionSetRun);
  report.instructionSet = InstructionSetName(instructionSetRun);
  return found;
}

const char* EngineName(ScanEngine engine) {
  return engine == ScanEngine::kVector ? "vector" : "reference";
}

const char* SchedulingName(RowScheduling scheduling) {
  return scheduling == RowScheduling::kSharedRows ? "shared rows"
                                                  : "fixed bands";
}

std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation) {
  // The fields left out keep their defaults: the specified score, with no mask of compared pixels.
  return Search({screen,
                 pattern,
                 {x1, y1, x2, y2},
                 accuracy,
                 maxFoundCount,
                 colorDeviation});
}

std::vector<FoundItem> SearchBand(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation) {
  SearchContext oneThread;
  oneThread.processorCount = 1;
  return Search({screen,
                 pattern,
                 {x1, y1, x2, y2},
                 accuracy,
                 maxFoundCount,
                 colorDeviation},
                oneThread);
}

struct SearchEngine::State {
  WorkerPool pool;
  SearchMemory memory;
  std::future<void> filled;  // the table and the threads, made aside
  std::int64_t instructionSet = 0;
};

SearchEngine::SearchEngine() : state_(std::make_unique<State>()) {
  WorkerPool& pool = state_->pool;
  // The pool lives in the heap-held State, so the reference stays good after the constructor
  // returns. A failure to start threads is swallowed here and never reaches FinishFill.
  const auto fill = [&pool] {
    BuildToleranceTable(0, 256, 0, 256, kMaxColorDeviation);
    try {
      pool.EnsureThreads(LogicalProcessorCount() - 1);
    } catch (const std::system_error&) {
    }
  };
  try {
    state_->filled = std::async(std::launch::async, fill);
  } catch (const std::system_error&) {
    // No thread for the fill, so it runs here before the constructor returns; `filled` stays
    // invalid and FinishFill has nothing to wait for.
    fill();
  }
}

// The fill works on state_->pool, so it must end before the State is destroyed.
SearchEngine::~SearchEngine() { FinishFill(); }

void SearchEngine::FinishFill() {
  // get() leaves the future invalid, so later calls return at once.
  if (state_->filled.valid()) state_->filled.get();
}

std::vector<FoundItem> SearchEngine::Search(const SearchQuery& query,
                                            ScanEngine engine,
                                            SearchReport& report,
                                            KeptBlock* lent) {
  FinishFill();
  // The block goes back to the caller however the search ends.
  struct Lent {
    KeptBlock* block;
    KeptBlock& rings;
    Lent(KeptBlock* block, KeptBlock& rings) : block(block), rings(rings) {
      if (block != nullptr) SwapBlocks(*block, rings);
    }
    ~Lent() {
      // The second swap undoes the first, on a throw as well: the caller regains its block, grown
      // or not, and the engine its own rings.
      if (block != nullptr) SwapBlocks(*block, rings);
    }
  } const swapped(lent, state_->memory.planeRings);
  SearchContext context;
  context.engine = engine;
  context.pool = &state_->pool;
  context.memory = &state_->memory;
  context.report = &report;
  context.instructionSet = state_->instructionSet;
  // Qualified, since the member Search hides the free one. processorCount stays 0, which takes
  // every logical processor.
  return tarvex::Search(query, context);
}

void SearchEngine::UseInstructionSet(std::int64_t instructionSet) {
  state_->instructionSet = instructionSet;
}

void SearchEngine::Rest() { state_->pool.Rest(); }

}  // namespace tarvex
