// The warnings of what spoils measurements, on system trees made for them.
#include "driver/noise_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tarvex {
namespace {

// Writes `text` to `root`/`path`, making its folders.
void Put(const std::string& root, const std::string& path,
         const std::string& text) {
  // `path` must be relative: joining an absolute one would replace the root and write to the real
  // system.
  const std::filesystem::path file = std::filesystem::path(root) / path;
  std::filesystem::create_directories(file.parent_path());
  // Opening the stream empties an existing file, so a second call for the same path replaces what
  // the first one wrote.
  std::ofstream(file) << text << "\n";
}

TEST(NoiseCheckTest, WarnsOfWhatTheSystemShows) {
  testing::TempDir dir;
  const std::string root = dir.Path("");
  // Only processor 0 gets a governor to warn of, so the warning must name 0 and leave out 1.
  Put(root, "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor",
      "powersave");
  Put(root, "sys/devices/system/cpu/cpu1/cpufreq/scaling_governor",
      "performance");
  Put(root, "sys/devices/system/cpu/cpufreq/boost", "1");
  Put(root, "sys/devices/system/cpu/cpu0/topology/thread_siblings_list", "0-1");
  Put(root, "sys/devices/system/cpu/cpu1/topology/thread_siblings_list", "0-1");
  Put(root, "proc/loadavg", "5.00 4.00 3.00 2/300 1234");
  Put(root, "proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu sse2 hypervisor");
  const std::vector<std::string> warnings = NoiseBeforeRuns({0, 1}, root);
  // Asserted because the lines below index the list. The order is fixed as well: governor, boost,
  // load, virtual machine, shared core.
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_NE(warnings[0].find("governor of processors 0 is \"powersave\""),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("boost is on"), std::string::npos);
  EXPECT_NE(warnings[2].find("load average is 5.00, above the 2 processors"),
            std::string::npos)
      << warnings[2];
  EXPECT_NE(warnings[3].find("virtual machine"), std::string::npos);
  EXPECT_NE(warnings[4].find("processors 0-1 include both threads of a core"),
            std::string::npos)
      << warnings[4];
  // One thread of the core, a lower load, nothing else: no warning.
  Put(root, "proc/loadavg", "0.50 0.40 0.30 1/300 1234");
  Put(root, "proc/cpuinfo", "flags\t\t: fpu sse2");
  Put(root, "sys/devices/system/cpu/cpufreq/boost", "0");
  // Processor 0 still has the "powersave" governor and the two still share a core, but only
  // processor 1 is asked about, so neither counts. The load of 0.50 is below one processor.
  EXPECT_EQ(NoiseBeforeRuns({1}, root), std::vector<std::string>{});
}

TEST(NoiseCheckTest, OthersBusyIsTheirShareOfTheProcessorsTime) {
  testing::TempDir dir;
  const std::string root = dir.Path("");
  // user nice system idle iowait irq softirq steal
  Put(root, "proc/stat",
      "cpu  1 1 1 1 1 1 1 1\ncpu0 100 0 50 800 0 0 0 50\ncpu1 0 0 0 1000 0 0 "
      "0 0\ncpu2 500 0 0 500 0 0 0 0");
  // Only the lines of processors 0 and 1 count, not the "cpu" sum or cpu2. Busy is 100 + 50 from
  // cpu0, and the total is 1000 from each. The 50 stolen ticks are in the total but not in busy.
  const ProcessorTicks start = ReadProcessorTicks({0, 1}, root);
  EXPECT_EQ(start.busy, 150);
  EXPECT_EQ(start.steal, 50);
  EXPECT_EQ(start.total, 2000);
  Put(root, "proc/stat",
      "cpu0 300 0 50 850 0 0 0 100\ncpu1 200 0 0 1000 0 0 0 0\ncpu2 0 0 0 0 "
      "0 0 0 0");
  // The totals are now 1300 and 1200, so 500 ticks have passed. Busy went from 150 to 550 and
  // steal from 50 to 100.
  const ProcessorTicks end = ReadProcessorTicks({0, 1}, root);
  // 400 ticks busy of 500, 100 of them (1 s at 100 ticks a second) ours.
  const OthersBusy others = OthersBusyBetween(start, end, 1'000'000'000, 100);
  // The 400 busy ticks less our own 100 leave 300 of 500, which is 60 %. The 50 stolen ticks of
  // 500 are 10 %.
  EXPECT_DOUBLE_EQ(others.busyPercent, 60);
  EXPECT_DOUBLE_EQ(others.stealPercent, 10);
  EXPECT_NE(WarningOfOthers(others, {0, 1}).find("busy 60 %"),
            std::string::npos);
  // Small shares, 5 % busy and 1 % stolen, give an empty text, which stands for no warning.
  EXPECT_EQ(WarningOfOthers({5, 1}, {0, 1}), "");
}

}  // namespace
}  // namespace tarvex
