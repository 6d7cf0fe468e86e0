// The plain band scan: the definition of what a hit is, kept simple so that
// faster scans can be checked against it.
#pragma once

#include <vector>

#include "search/found_item.h"
#include "search/search_query.h"

namespace tarvex {

// Returns the hits among the candidates of `band.zone`, by row and then
// column. A candidate compares pattern pixels (i, j), i >= 1, clipped at the
// screen's right and bottom edges; screen pixels of the pattern's corner
// colour are skipped; a pattern row ends at its first failing pixel. Its score
// (matched / compared) * 100 must reach `accuracy`. With maxFoundCount > 0 the
// scan stops before a candidate row once it holds that many hits.
// Under ScoreRule::kStrict every pattern pixel is compared instead, column 0
// and the corner colour included, each row to its end, and a pixel past the
// screen's edges fails (nothing there matches it). Pixels the query's mask
// leaves out are skipped under either rule.
// Requires the query's preconditions and a filled ToleranceTable, whose
// entries it reads.
std::vector<FoundItem> ReferenceSearchBand(const SearchQuery& band);

}  // namespace tarvex
