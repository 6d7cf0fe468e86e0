// The vectorised scan: up to 32 neighbouring candidates of a row are
// evaluated together in the byte lanes of the best vectors the processor has,
// chosen at run time. It returns exactly the reference scan's hits.
#pragma once

#include <cstdint>
#include <vector>

#include "search/band_scheduler.h"
#include "search/found_item.h"
#include "search/search_memory.h"
#include "search/search_query.h"
#include "search/task_counts.h"
#include "search/tolerance_table.h"

namespace tarvex {

// Returns the hits of `query` by row and column, its zone's rows divided
// among `tasks` as `scheduling` says, each band scan applying the hit limit
// by itself: exactly what the fixed bands of the reference scan return.
// `instructionSet` is one of InstructionSets(), or 0 for the best; throws
// std::invalid_argument for one this processor cannot run. Requires
// `table.IsComplete(query.colorDeviation)`: the scan compares channels
// through the table's windows. The screen planes it reads take at most
// kPlaneMemoryBudget, or one task's ring when that is more, whatever the
// processor count: fewer tasks run at once when rings would take more.
// `tasksPlanned`, when given, is set to how many were to run at once, and
// `instructionSetRun` to the instruction set that scanned: the one asked
// for, or, for a pattern wider than its scan takes, the next best.
// Its planes and counters take the room `memory` keeps, when given.
// Throws std::bad_alloc.
std::vector<FoundItem> VectorSearch(const SearchQuery& query,
                                    const ToleranceTableView& table,
                                    RowScheduling scheduling, BandTasks tasks,
                                    SearchMemory* memory,
                                    std::int64_t instructionSet,
                                    int* tasksPlanned = nullptr,
                                    std::int64_t* instructionSetRun = nullptr);

inline constexpr std::int64_t kPlaneMemoryBudget = std::int64_t{256} << 20;

}  // namespace tarvex
