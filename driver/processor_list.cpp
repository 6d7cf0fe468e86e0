/*
 * Converts between text such as "0-3,8" and vectors of processor numbers, and reads or sets the
 * calling thread's affinity. ParseProcessorList admits only numbers that fit a cpu_set_t, which is
 * what PinToProcessors needs of its input.
 */
#include "driver/processor_list.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "driver/option_table.h"

namespace tarvex {
namespace {

// A whole number from 0 below CPU_SETSIZE, every character a digit.
int ProcessorNumber(const std::string& text) {
  // Six digits cannot overflow an int, and the digit test refuses the signs and white space that
  // ValueToInt would accept.
  if (text.empty() || text.size() > 6 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    throw std::invalid_argument("\"" + text + "\" is not a processor number");
  }
  const int number = ValueToInt(text);
  if (number >= CPU_SETSIZE) {
    throw std::invalid_argument("processor " + text + " is beyond the " +
                                std::to_string(CPU_SETSIZE) +
                                " a list may name");
  }
  return number;
}

}  // namespace

std::vector<int> ParseProcessorList(const std::string& text) {
  std::vector<int> processors;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    // Without a comma the count is huge and substr stops at the end. An empty item, as in "0,,2"
    // or after a trailing comma, is refused by ProcessorNumber.
    const std::string item = text.substr(start, comma - start);
    const std::size_t dash = item.find('-');
    const int first = ProcessorNumber(item.substr(0, dash));
    const int last = dash == std::string::npos
                         ? first
                         : ProcessorNumber(item.substr(dash + 1));
    if (last < first) {
      throw std::invalid_argument("\"" + item + "\" runs backwards");
    }
    for (int n = first; n <= last; ++n) processors.push_back(n);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // std::unique drops only neighbouring repeats, so the sort comes first: "0-2,1" gives 0, 1, 2, 1
  // and ends as 0, 1, 2.
  std::sort(processors.begin(), processors.end());
  processors.erase(std::unique(processors.begin(), processors.end()),
                   processors.end());
  return processors;
}

std::string ProcessorListText(const std::vector<int>& processors) {
  std::string text;
  for (std::size_t n = 0; n < processors.size();) {
    // Extends `end` past the run that starts at n, so 0, 1, 2, 5 becomes "0-2,5". Runs are found
    // only in ascending input.
    std::size_t end = n + 1;
    while (end < processors.size() &&
           processors[end] == processors[end - 1] + 1) {
      ++end;
    }
    if (!text.empty()) text += ",";
    text += std::to_string(processors[n]);
    if (end - n > 1) text += "-" + std::to_string(processors[end - 1]);
    n = end;
  }
  return text;
}

std::vector<int> AvailableProcessors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  std::vector<int> processors;
  // An empty result means that the affinity could not be read.
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return processors;
  for (int n = 0; n < CPU_SETSIZE; ++n) {
    if (CPU_ISSET(n, &allowed)) processors.push_back(n);
  }
  return processors;
}

void PinToProcessors(const std::vector<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int n : processors) CPU_SET(n, &set);
  // 0 names the calling thread. Threads it starts later inherit the set, those already running
  // keep theirs. An empty list fails here, as the kernel refuses an empty set.
  if (sched_setaffinity(0, sizeof(set), &set) != 0) {
    throw std::system_error(
        errno, std::generic_category(),
        "cannot run on processors " + ProcessorListText(processors));
  }
}

}  // namespace tarvex
