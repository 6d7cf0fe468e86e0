// How far apart data lies that different threads of a search write.
#pragma once

#include <cstddef>

namespace tarvex {

// A cache line and the one paired with it: the processor's prefetcher
// fetches lines two at a time, so two threads writing the two lines of a
// pair take them from each other as if they wrote one. With the tasks'
// rings' bookkeeping (written at every row) on lines of 64 bytes side by
// side, 14 tasks took 9 % longer.
inline constexpr std::size_t kThreadApartBytes = 128;

// Bytes left free around the tasks' larger parts of a block, which each
// task writes all over at every row (TaskParts): the prefetchers running
// ahead of one task's accesses reach into the part after it. End to end,
// the rings and counters made 14 tasks take 5 % longer.
inline constexpr std::size_t kTaskGapBytes = 8192;

// Data that every task reads at every row lies on pages of its own, at least
// this many bytes clear of anything else. The pattern's column tables, 128
// bytes clear on either side, lay 8 KB before the first task's counters in
// the heap: two tasks took 1.11x as long over their rows as with the tables
// on pages of their own (4 KB clear, off a page boundary: 1.04x).
inline constexpr std::size_t kPageApartBytes = 4096;

}  // namespace tarvex
