/*
 * Turns the processors this process may use into a search's task count.
 */
#include "search/task_counts.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace tarvex {

int LogicalProcessorCount() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Fails if the kernel's mask outgrows cpu_set_t's 1024 processors; the fallback then answers.
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return count;
  }
  const unsigned reported = std::thread::hardware_concurrency();
  return reported > 0 ? static_cast<int>(reported) : 1;
}

int BandTaskCount(int processorCount) {
  return std::max(processorCount - 1, 0);
}

int TaskCount(RowScheduling scheduling, int processorCount) {
  // With 8 processors, shared rows give 8 tasks and fixed bands 7; with 1, 1 and 0.
  return scheduling == RowScheduling::kSharedRows
             ? std::max(processorCount, 1)
             : BandTaskCount(processorCount);
}

}  // namespace tarvex
