// search/ holds the engine: the tolerance table, the plain and the vectorised
// scans, and the scheduler that runs a scan over a zone on band tasks. This
// header is its front door: what is asked (a query), where and how it runs
// (a context), and one call. Everything else in search/ is behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/image_descriptor.h"
#include "search/found_item.h"
#include "search/search_query.h"
#include "search/task_counts.h"

namespace tarvex {

// The scan a search runs: the vectorised one, or the plain reference scan
// that defines what a hit is.
enum class ScanEngine { kVector, kReference };

// What a search did, for the reports.
struct SearchReport {
  // The scan that ran; the reference scan stands in for the vectorised one
  // when that cannot reproduce the tolerance table (`fallbackReason`).
  ScanEngine engineRun = ScanEngine::kVector;
  const char* fallbackReason = nullptr;
  const char* instructionSet = nullptr;  // of the vectorised scan, when run
  RowScheduling scheduling = RowScheduling::kFixedBands;
  BandTimes times;
  // Tasks that were to run at once, and those that did: fewer when the
  // system would not start more threads (the hits are the same).
  int tasksPlanned = 0;
  int tasksRun = 0;
};

class KeptBlock;
class WorkerPool;
struct SearchMemory;

// Where and how a search runs.
struct SearchContext {
  ScanEngine engine = ScanEngine::kVector;
  // Processors the search may use: TaskCount(scheduling, processorCount)
  // tasks; 0 takes LogicalProcessorCount().
  int processorCount = 0;
  // Threads kept from one search to the next; without one, each band task
  // is a new thread.
  WorkerPool* pool = nullptr;
  // Working memory kept from one search to the next (search_memory.h);
  // without it, each search allocates its own.
  SearchMemory* memory = nullptr;
  SearchReport* report = nullptr;  // filled when given
  // The vectorised scan's instruction set, one of InstructionSets(), for
  // tests; 0 takes the best this processor runs.
  std::int64_t instructionSet = 0;
};

// Returns the hits of `query` by row and then column: exactly the hits of
// the specified search of its zone in bands with the reference scan, each
// band applying the hit limit by itself. Requires the query's preconditions
// and a filled ToleranceTable. Every task has ended when it returns or
// throws: std::length_error once the scans hold more than kMaxHits (checked
// after each scan of a row, or of a band where the bands are fixed),
// std::bad_alloc.
std::vector<FoundItem> Search(const SearchQuery& query,
                              const SearchContext& context = {});

// The engine as a program that searches again and again keeps it: its
// threads, its working memory and the tolerance table. The table's fill
// and the threads start on a thread of their own when the engine is made,
// beside whatever the caller does meanwhile, and are ready by the first
// search, which waits for them; threads that cannot be started are the
// search's to do without.
class SearchEngine {
 public:
  SearchEngine();
  ~SearchEngine();
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

  // Returns the hits of `query` as Search does, scanned by `engine` with
  // this engine's threads and memory, and what the search did in `report`.
  // A `lent` block, kept by the caller between searches, serves as the
  // search's rings of screen planes meanwhile (its pages, given already,
  // save the search their first touches) and goes back to the caller
  // after. Throws as Search does.
  std::vector<FoundItem> Search(const SearchQuery& query, ScanEngine engine,
                                SearchReport& report,
                                KeptBlock* lent = nullptr);

  // Makes later searches of the vectorised scan use `instructionSet` (as
  // SearchContext::instructionSet; 0: the best this processor runs).
  void UseInstructionSet(std::int64_t instructionSet);

  // Puts the search's threads to sleep until the next search, so that they
  // do not wait awake through what the caller does meanwhile.
  void Rest();

  // Returns once the tolerance table is filled: for a process that ends
  // without destroying the engine.
  void FinishFill();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Distinct hits: of hits whose rectangles overlap, the best-scored one.
// Returns the hits of `hits` (each the top-left corner of a `width` x
// `height` rectangle) that no better hit overlaps, by row and then column.
// Two rectangles overlap when they share a pixel. The hits are taken best
// score first, ties in row order (as `hits` lists them): each is kept
// unless it overlaps one kept before it. The rectangles of a true
// occurrence and of its near-duplicates (the same place a few pixels off,
// scoring a little lower) overlap; two occurrences of an opaque pattern can
// only share pixels where the pattern repeats itself. Linear in the hits
// after a sort: kept rectangles never overlap, so a grid of cells of the
// rectangle's size holds at most one a cell, and a hit need only look at
// the nine cells around its own. Requires width, height >= 1 and hits by
// row and then column. Throws std::bad_alloc.
std::vector<FoundItem> DistinctHits(const std::vector<FoundItem>& hits,
                                    int width, int height);

// "vector" or "reference", as the options and reports spell it.
const char* EngineName(ScanEngine engine);

// "fixed bands" or "shared rows".
const char* SchedulingName(RowScheduling scheduling);

// The instruction sets (Highway's target bits) the vectorised scan is
// compiled for that this processor runs, best first; the last runs on any.
std::vector<std::int64_t> InstructionSets();

// The instruction sets the vectorised scan is compiled for, best first,
// whether or not this processor runs them.
std::vector<std::int64_t> CompiledInstructionSets();

// "AVX2" for HWY_AVX2; 0 names the best this processor runs.
const char* InstructionSetName(std::int64_t instructionSet = 0);

// The specified search of a zone [x1, x2) x [y1, y2): Search with the
// vectorised scan on LogicalProcessorCount() processors.
std::vector<FoundItem> SearchZone(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation);

// The specified scan of one band [x1, x2) x [y1, y2) on the calling thread:
// the reference scan's hits, found by the vectorised scan.
std::vector<FoundItem> SearchBand(int x1, int y1, int x2, int y2,
                                  const ImageDescriptor* screen,
                                  const ImageDescriptor* pattern,
                                  double accuracy, int maxFoundCount,
                                  int colorDeviation);

}  // namespace tarvex
