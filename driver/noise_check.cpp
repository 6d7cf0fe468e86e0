/*
 * Looks for conditions that blur timings, in two ways. NoiseBeforeRuns reads system files once and
 * turns what it finds into warnings. For the runs themselves, ReadProcessorTicks is called before
 * and after, OthersBusyBetween turns the two readings into shares of time, and WarningOfOthers
 * words the result. Processor lists must be in ascending order, as they are searched by bisection,
 * and `root` must end in a slash, as paths are appended to it directly.
 */
#include "driver/noise_check.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "driver/processor_list.h"

namespace tarvex {
namespace {

// The first line of the file at `path`, or "" when there is none.
std::string FirstLine(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  // When the file cannot be opened, getline fails and the line stays empty, so callers need no
  // separate test for a missing file.
  std::getline(file, line);
  return line;
}

std::string CpuFolder(const std::string& root, int processor) {
  return root + "sys/devices/system/cpu/cpu" + std::to_string(processor);
}

}  // namespace

std::vector<std::string> NoiseBeforeRuns(const std::vector<int>& processors,
                                         const std::string& root) {
  std::vector<std::string> warnings;
  // Governors, by name, of the processors that have one.
  std::map<std::string, std::vector<int>> governors;
  for (const int n : processors) {
    const std::string governor =
        FirstLine(CpuFolder(root, n) + "/cpufreq/scaling_governor");
    if (!governor.empty() && governor != "performance") {
      governors[governor].push_back(n);
    }
  }
  // One warning for each governor, not for each processor: 0 and 1 on "powersave" and 2 on
  // "schedutil" give two.
  for (const auto& [governor, on] : governors) {
    warnings.push_back("the frequency governor of processors " +
                       ProcessorListText(on) + " is \"" + governor +
                       "\": clocks follow the load; the \"performance\" "
                       "governor holds them (cpupower frequency-set -g "
                       "performance)");
  }
  // The two files have opposite senses: boost is on at "1" in the first, but at "0" in the second,
  // which says that turbo is off. A missing file reads as "" and matches neither.
  if (FirstLine(root + "sys/devices/system/cpu/cpufreq/boost") == "1" ||
      FirstLine(root + "sys/devices/system/cpu/intel_pstate/no_turbo") == "0") {
    warnings.push_back(
        "boost is on: the clock rises while few processors are busy and "
        "falls with heat, so runs differ by how busy the machine was");
  }
  std::istringstream load(FirstLine(root + "proc/loadavg"));
  double minute = 0;
  // The first field is the one-minute average. With 4 processors, 4.50 warns and 4.00 does not; an
  // unreadable file fails the extraction and is passed over.
  if (load >> minute && minute > static_cast<double>(processors.size())) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", minute);
    warnings.push_back(std::string("the load average is ") + text +
                       ", above the " + std::to_string(processors.size()) +
                       " processors the runs use: other work waits for "
                       "them too");
  }
  std::ifstream cpuinfo(root + "proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("flags", 0) != 0) continue;
    // The added blanks make this a whole-word match, even for the last flag. Only the first
    // "flags" line is read, as the loop ends after it.
    if ((" " + line + " ").find(" hypervisor ") != std::string::npos) {
      warnings.push_back(
          "this is a virtual machine: its processors are shared with other "
          "machines' work (steal time), which no setting here controls; "
          "compare runs made side by side");
    }
    break;
  }
  // Two threads of one core among the processors in use.
  std::vector<int> shared;
  for (const int n : processors) {
    const std::string siblings =
        FirstLine(CpuFolder(root, n) + "/topology/thread_siblings_list");
    if (siblings.empty()) continue;
    try {
      for (const int sibling : ParseProcessorList(siblings)) {
        // The list names n itself too, so n is skipped. With siblings "0,4" and both in use, 0 and
        // 4 each enter `shared`; the break keeps either from entering twice.
        if (sibling != n &&
            std::binary_search(processors.begin(), processors.end(), sibling)) {
          shared.push_back(n);
          break;
        }
      }
    } catch (const std::invalid_argument&) {
    }
  }
  if (!shared.empty()) {
    warnings.push_back("processors " + ProcessorListText(shared) +
                       " include both threads of a core, which share its "
                       "units: pick one thread a core with --processors");
  }
  return warnings;
}

// Sums the counters of the chosen processors. They count up from boot, so a single reading says
// little: two are subtracted.
ProcessorTicks ReadProcessorTicks(const std::vector<int>& processors,
                                  const std::string& root) {
  ProcessorTicks ticks;
  std::ifstream stat(root + "proc/stat");
  for (std::string line; std::getline(stat, line);) {
    // "cpu3 ...", not the sum line "cpu  ..." (whose %d would read past
    // the blanks).
    int n = -1;
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' ||
        line[3] > '9' || std::sscanf(line.c_str(), "cpu%d", &n) != 1 ||
        !std::binary_search(processors.begin(), processors.end(), n)) {
      continue;
    }
    std::istringstream fields(line.substr(line.find(' ')));
    // user nice system idle iowait irq softirq steal
    std::int64_t value[8] = {};
    // Fields that the line lacks stay 0. Guest time, in the later fields, is not read because the
    // user and nice times already contain it.
    for (std::int64_t& v : value) fields >> v;
    // Waiting for I/O counts as idle. For "cpu3 100 0 50 800 40 5 5 20", idle is 840, busy 160,
    // steal 20 and total 1020.
    const std::int64_t idle = value[3] + value[4];
    const std::int64_t busy =
        value[0] + value[1] + value[2] + value[5] + value[6];
    ticks.busy += busy;
    ticks.steal += value[7];
    ticks.total += busy + idle + value[7];
  }
  return ticks;
}

OthersBusy OthersBusyBetween(const ProcessorTicks& start,
                             const ProcessorTicks& end,
                             std::int64_t ownCpuNanoseconds,
                             long ticksPerSecond) {
  OthersBusy others;
  const double total = static_cast<double>(end.total - start.total);
  // No time passed, or no known tick rate: both shares stay 0, and nothing is divided by zero.
  if (total <= 0 || ticksPerSecond <= 0) return others;
  // Turns own time into ticks. At 100 ticks a second, 4e9 ns are 400; with 500 busy of 800 in
  // total, others had 100, or 12.5 %.
  const double own = static_cast<double>(ownCpuNanoseconds) * 1e-9 *
                     static_cast<double>(ticksPerSecond);
  const double busy = static_cast<double>(end.busy - start.busy) - own;
  // Ticks are coarser than the process's own time, so the difference can fall slightly below 0;
  // the clamp makes that 0.
  others.busyPercent = std::clamp(busy / total * 100, 0.0, 100.0);
  others.stealPercent = std::clamp(
      static_cast<double>(end.steal - start.steal) / total * 100, 0.0, 100.0);
  return others;
}

std::string WarningOfOthers(const OthersBusy& others,
                            const std::vector<int>& processors) {
  char text[256];
  // Other processes are tested first, so when both limits are passed only this warning is
  // returned. Exactly 10 % does not warn.
  if (others.busyPercent > 10) {
    std::snprintf(text, sizeof text,
                  "other work kept processors %s busy %.0f %% of the time "
                  "during the runs: they measured a shared machine",
                  ProcessorListText(processors).c_str(), others.busyPercent);
    return text;
  }
  if (others.stealPercent > 2) {
    std::snprintf(text, sizeof text,
                  "the hypervisor took %.0f %% of processors %s's time for "
                  "other machines during the runs",
                  others.stealPercent, ProcessorListText(processors).c_str());
    return text;
  }
  return "";
}

}  // namespace tarvex
