// The machine a benchmark runs on and the build that runs: what --version
// prints and the result files record.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace tarvex {

// What the machine is and what the search used of it.
struct MachineDescription {
  std::string processorModel;
  std::string kernel;
  int logicalProcessors = 0;
  int bandTasks = 0;
  std::string instructionSet;  // of the vectorised scan
  std::string hostName;
  std::string startedUtc;               // "2026-12-21T09:40:00Z"
  double processorMegahertz = 0;        // 0 when not reported
  std::vector<std::string> caches;      // "L1d 32K", as the system reports them
  std::array<double, 3> loadAtStart{};  // 1, 5 and 15 minutes
  std::array<double, 3> loadAtEnd{};
};

// Returns the time now in UTC, "2026-12-21T09:40:00Z".
std::string UtcNow();

// Returns the load averages now (zeros when unknown).
std::array<double, 3> LoadAverages();

// The build: compiler, commit, libraries.
struct BuildDescription {
  std::string compiler;
  std::string commit;  // "unknown" outside a git checkout
  std::vector<std::pair<std::string, std::string>> libraries;
};
BuildDescription DescribeBuild();

// Returns this machine's description.
MachineDescription DescribeMachine();

}  // namespace tarvex
