/*
 * Holds the tables that let reports walk a run's measurements in one loop. Each entry pairs the
 * names of a figure with the way to read it from a RunSample or a PhaseUsage. The wall times come
 * from the sample's own nanosecond fields, the processor times from the user and system time added
 * up for the same load or search.
 */
#include "driver/run_sample.h"

namespace tarvex {

// Position matters: EngineStatistics keeps its phase arrays in this order, so an entry moved here
// moves there too. The lambdas capture nothing, which lets them convert to plain function
// pointers.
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
     [](const RunSample& s) { return s.screenLoadUsage.CpuNanoseconds(); },
     true},
    {"pattern CPU", "patternLoadCpu", "patternLoadCpuNs",
     [](const RunSample& s) { return s.patternLoadUsage.CpuNanoseconds(); },
     true},
    {"processing CPU", "searchCpu", "searchCpuNs",
     [](const RunSample& s) { return s.searchUsage.CpuNanoseconds(); }, true},
}};

const std::array<UsagePhase, 3> kUsagePhases = {{
    {"screen load", "screenLoad", &RunSample::screenLoadUsage},
    {"pattern load", "patternLoad", &RunSample::patternLoadUsage},
    {"processing", "search", &RunSample::searchUsage},
}};

const std::array<UsageFigure, 4> kUsageFigures = {{
    {"UserNs", "userNs", [](const PhaseUsage& u) { return u.userNanoseconds; }},
    {"SystemNs", "systemNs",
     [](const PhaseUsage& u) { return u.systemNanoseconds; }},
    {"MinorFaults", "minorFaults",
     [](const PhaseUsage& u) { return u.minorFaults; }},
    {"MajorFaults", "majorFaults",
     [](const PhaseUsage& u) { return u.majorFaults; }},
}};

}  // namespace tarvex
