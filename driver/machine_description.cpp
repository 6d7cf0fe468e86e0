/*
 * Collects facts about the machine from /proc, /sys and the C library, and facts about the build
 * from compiler macros and build constants, into two plain structs. A source that cannot be read
 * yields "unknown", zero or an empty value instead of an error, so a gap does not stop a
 * benchmark. DescribeMachine leaves both load fields at zero; LoadAverages is a separate call, to
 * be made at the moment it should describe.
 */
#include "driver/machine_description.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "driver/build_info.h"
#include "imaging/library_versions.h"
#include "search/search.h"

namespace tarvex {

namespace {

std::string ProcessorModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    // The first processor listed stands for all of them.
    if (line.rfind("model name", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        const std::size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? "" : line.substr(start);
      }
    }
  }
  return "unknown";
}

std::string Kernel() {
  utsname names{};
  if (uname(&names) != 0) return "unknown";
  return std::string(names.sysname) + " " + names.release;
}

std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t\n");
  const std::size_t end = text.find_last_not_of(" \t\n");
  // Blank text has no start and returns before substr. For " 32K", start is 1 and end 3, so 3
  // characters are kept.
  return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

// A missing file and a blank first line both give "", which callers take as not reported.
std::string FirstLineOf(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return Trimmed(line);
}

double ProcessorMegahertz() {
  // The current frequency where cpufreq reports it, else /proc/cpuinfo's.
  const std::string khz =
      FirstLineOf("/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq");
  // The cpufreq figure is in kHz: "2400000" becomes 2400.
  if (!khz.empty()) return std::atof(khz.c_str()) / 1000;
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("cpu MHz", 0) == 0) {
      const std::size_t colon = line.find(':');
      if (colon != std::string::npos) {
        return std::atof(line.c_str() + colon + 1);
      }
    }
  }
  return 0;
}

std::vector<std::string> Caches() {
  std::vector<std::string> caches;
  for (int index = 0; index < 8; ++index) {
    const std::string folder = "/sys/devices/system/cpu/cpu0/cache/index" +
                               std::to_string(index) + "/";
    const std::string size = FirstLineOf(folder + "size");
    // Entries are numbered without gaps, so the first one with no size ends the list.
    if (size.empty()) break;
    const std::string type = FirstLineOf(folder + "type");
    // Level 1, type Data and size 32K give "L1d 32K"; a unified cache gets no letter.
    caches.push_back("L" + FirstLineOf(folder + "level") +
                     (type == "Data"          ? "d"
                      : type == "Instruction" ? "i"
                                              : "") +
                     " " + size);
  }
  return caches;
}

}  // namespace

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::array<double, 3> LoadAverages() {
  std::array<double, 3> load{};
  double values[3];
  // getloadavg may deliver fewer than three figures; a partial answer is dropped and the zeros
  // stay.
  if (getloadavg(values, 3) == 3) load = {values[0], values[1], values[2]};
  return load;
}

// Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as GCC.
BuildDescription DescribeBuild() {
  BuildDescription build;
#if defined(__clang__)
  build.compiler = std::string("clang ") + __clang_version__;
#elif defined(__GNUC__)
  build.compiler = std::string("GCC ") + __VERSION__;
#else
  build.compiler = "unknown";
#endif
  build.commit = kBuildCommit;
  build.libraries = ImageLibraryVersions();
  return build;
}

MachineDescription DescribeMachine() {
  MachineDescription machine;
  machine.processorModel = ProcessorModel();
  machine.kernel = Kernel();
  machine.logicalProcessors = LogicalProcessorCount();
  machine.bandTasks = BandTaskCount(machine.logicalProcessors);
  machine.instructionSet = InstructionSetName();
  // Zeroed and offered one byte short, so the name ends in a null even if gethostname cuts it off.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) machine.hostName = host;
  machine.startedUtc = UtcNow();
  machine.processorMegahertz = ProcessorMegahertz();
  machine.caches = Caches();
  return machine;
}

}  // namespace tarvex
