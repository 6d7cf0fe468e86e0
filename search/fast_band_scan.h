// The vectorised scan: up to 32 neighbouring candidates of a row are
// evaluated together in the byte lanes of the best vectors the processor has,
// chosen at run time. It returns exactly the reference scan's hits.
#pragma once

#include <cstdint>
#include <vector>

#include "search/band_scheduler.h"
#include "search/found_item.h"
#include "search/search.h"
#include "search/tolerance_table.h"

namespace tarvex {

// Returns the hits of `query` by row and column, its zone's rows divided
// among `tasks` as `scheduling` says, each band scan applying the hit limit
// by itself: exactly what the fixed bands of the reference scan return.
// `instructionSet` is one of InstructionSets(), or 0 for the best; throws
// std::invalid_argument for one this processor cannot run. Requires
// `table.IsComplete(query.colorDeviation)`: the scan compares channels
// through the table's windows. Throws std::bad_alloc.
std::vector<FoundItem> VectorSearch(const SearchQuery& query,
                                    const ToleranceTableView& table,
                                    RowScheduling scheduling,
                                    const BandTasks& tasks,
                                    std::int64_t instructionSet);

}  // namespace tarvex
