// Processor lists as Linux writes them ("0-3,8,10-11"), and pinning the
// process to one (--processors).
#pragma once

#include <string>
#include <vector>

namespace tarvex {

// Returns the processors of `text`, ascending and each once: items "N" or
// "N-M" (N <= M) separated by commas. Throws std::invalid_argument with the
// reason in words.
std::vector<int> ParseProcessorList(const std::string& text);

// Returns `processors` (ascending) in the list form, runs joined: "0-3,8".
std::string ProcessorListText(const std::vector<int>& processors);

// The processors this process may run on now, ascending.
std::vector<int> AvailableProcessors();

// Makes the calling thread, and every thread it starts after, run on
// `processors` alone. Throws std::system_error.
void PinToProcessors(const std::vector<int>& processors);

}  // namespace tarvex
