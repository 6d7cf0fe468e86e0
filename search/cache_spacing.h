// How far apart data lies that different threads of a search write.
#pragma once

#include <cstddef>

namespace tarvex {

// A cache line and the one paired with it: the processor's prefetcher
// fetches lines two at a time, so two threads writing the two lines of a
// pair take them from each other as if they wrote one: tasks whose
// bookkeeping lay on neighbouring 64-byte lines measured slower.
inline constexpr std::size_t kThreadApartBytes = 128;

// Bytes left free around the tasks' larger parts of a block, which each
// task writes all over at every row (TaskParts): the prefetchers running
// ahead of one task's accesses reach into the part after it. Parts closer
// than this measured slower, farther apart no faster.
inline constexpr std::size_t kTaskGapBytes = 32768;

// Data that every task reads at every row starts on a page boundary and lies
// at least kReadApartBytes clear of anything else: the prefetchers of the
// processors reading it run that far ahead, into what lies beyond: tables
// nearer the tasks' counters slowed the tasks, the more the nearer.
inline constexpr std::size_t kPageBytes = 4096;
inline constexpr std::size_t kReadApartBytes = 16384;

}  // namespace tarvex
