#include "driver/run_sample.h"

namespace tarvex {

const std::array<Phase, 7> kPhases = {{
    {"screen load", "screenLoad", "screenLoadNs",
     [](const RunSample& s) { return s.screenLoadNanoseconds; }, false},
    {"pattern load", "patternLoad", "patternLoadNs",
     [](const RunSample& s) { return s.patternLoadNanoseconds; }, false},
    {"processing", "search", "searchNs",
     [](const RunSample& s) { return s.searchNanoseconds; }, false},
    {"total", "total", "totalNs",
     [](const RunSample& s) { return s.TotalNanoseconds(); }, false},
    {"screen CPU", "screenLoadCpu", "screenLoadCpuNs",
     [](const RunSample& s) { return s.screenLoadCpuNanoseconds; }, true},
    {"pattern CPU", "patternLoadCpu", "patternLoadCpuNs",
     [](const RunSample& s) { return s.patternLoadCpuNanoseconds; }, true},
    {"processing CPU", "searchCpu", "searchCpuNs",
     [](const RunSample& s) { return s.searchCpuNanoseconds; }, true},
}};

}  // namespace tarvex
