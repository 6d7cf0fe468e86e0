// The two images of a run, obtained and timed: loaded from their files, or
// the screen captured from a display, each failure reported with its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "driver/run_sample.h"
#include "imaging/image_descriptor.h"
#include "imaging/load_memory.h"
#include "imaging/screen_capture.h"

namespace tarvex {

// What the whole process has used so far, every thread.
PhaseUsage ProcessUsage();

// What the process used since `start`, a ProcessUsage().
PhaseUsage UsageSince(const PhaseUsage& start);

// The process's peak resident memory so far, in bytes.
std::int64_t PeakResidentBytes();

// The nanoseconds from `start` to `end`.
std::int64_t NanosecondsBetween(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point end);

// One of the two images the run loads.
struct ImageRole {
  const char* timeLabel;      // "Screen image load time: "
  const char* failurePrefix;  // "Couldn't open screen file. "
  const char* name;           // "screen", for people
};
inline constexpr ImageRole kScreenRole{
    "Screen image load time: ", "Couldn't open screen file. ", "screen"};
inline constexpr ImageRole kPatternRole{
    "Pattern image load time: ", "Couldn't open pattern file. ", "pattern"};

// Loads the image at `path` with `memory` and returns it, its wall time in
// `nanoseconds` and what the process used meanwhile in `usage`, printing the
// load time under the role's label when `report`; or reports the failure with
// the role's prefix and the exception's message, and the path with the
// reason on `diagnostics`, and returns nothing.
std::optional<ImageDescriptor> TimedLoad(const std::string& path,
                                         LoadMemory& memory,
                                         const ImageRole& role, bool report,
                                         std::int64_t& nanoseconds,
                                         PhaseUsage& usage, std::ostream& out,
                                         std::ostream& diagnostics);

// Returns a copy of `image`, stride and padding included.
ImageDescriptor CopyOf(const ImageDescriptor& image);

// Captures the screen of `capture` into `screen` (connecting it at the
// first capture, in the capture's time) and reports the time as the
// screen's load time; or reports the failure and returns its status (18,
// 19 or 20; 128 + the signal when a stop interrupted the wait).
int TimedCapture(const std::string& display, const CaptureOptions& options,
                 std::optional<ScreenCapture>& capture, bool report,
                 std::int64_t& nanoseconds, PhaseUsage& usage,
                 std::optional<ImageDescriptor>& screen, std::ostream& out,
                 std::ostream& diagnostics);

}  // namespace tarvex
