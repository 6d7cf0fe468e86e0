// What spoils measurements, where the system shows it: the processors'
// frequency governor and boost, the load, a virtual machine, two threads of
// one core in use, and other processes busy on the processors the runs use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarvex {

// Returns a warning for each condition that spoils measurements on
// `processors` (those the runs use) found under `root` ("/" but in tests):
// a frequency governor other than "performance", boost on, a load average
// above the processor count, a virtual machine's processors, two threads
// of one core among them. Conditions the system does not show are passed
// over.
std::vector<std::string> NoiseBeforeRuns(const std::vector<int>& processors,
                                         const std::string& root = "/");

// Busy and total time, in the clock ticks of /proc/stat, of `processors`.
struct ProcessorTicks {
  std::int64_t busy = 0;
  std::int64_t total = 0;
  std::int64_t steal = 0;  // taken by the hypervisor for other machines
};
ProcessorTicks ReadProcessorTicks(const std::vector<int>& processors,
                                  const std::string& root = "/");

// The share of `processors`' time, in percent, that others kept busy
// between `start` and `end`: their busy time less `ownCpuNanoseconds`, this
// process's processor time meanwhile, over their whole time; and the share
// the hypervisor stole. `ticksPerSecond` is the clock ticks' rate.
struct OthersBusy {
  double busyPercent = 0;
  double stealPercent = 0;
};
OthersBusy OthersBusyBetween(const ProcessorTicks& start,
                             const ProcessorTicks& end,
                             std::int64_t ownCpuNanoseconds,
                             long ticksPerSecond);

// A warning when others kept the processors busy for more than 10 % of
// their time, or the hypervisor stole more than 2 %; else "".
std::string WarningOfOthers(const OthersBusy& others,
                            const std::vector<int>& processors);

}  // namespace tarvex
