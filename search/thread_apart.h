// How far apart data lies that different threads of a search write.
#pragma once

#include <cstddef>

namespace tarvex {

// A cache line and the one paired with it: the processor's prefetcher
// fetches lines two at a time, so two threads writing the two lines of a
// pair take them from each other as if they wrote one. With the tasks'
// rings' bookkeeping (then written at every row, now at the end of each
// scan) on lines of 64 bytes side by side, 14 tasks took 9 % longer.
inline constexpr std::size_t kThreadApartBytes = 128;

// Bytes left free around the tasks' larger parts of a block, which each
// task writes all over at every row (TaskParts): the prefetchers running
// ahead of one task's accesses reach into the part after it. End to end,
// the rings and counters made 14 tasks take 5 % longer; 8 KB apart, their
// rows took 1.05x as long as 32 KB apart, and 64 KB measured no faster.
inline constexpr std::size_t kTaskGapBytes = 32768;

// Data that every task reads at every row starts on a page boundary and lies
// at least kReadApartBytes clear of anything else: the prefetchers of the
// processors reading it run that far ahead, into what lies beyond. With the
// pattern's column tables 8 KB before the first task's counters, two tasks
// took 1.13x as long over their rows as with them 16 KB before; 9, 10, 11
// and 12 KB: 1.08, 1.06, 1.03 and 1.01x.
inline constexpr std::size_t kPageBytes = 4096;
inline constexpr std::size_t kReadApartBytes = 16384;

}  // namespace tarvex
