/*
 * Obtains the screen and pattern images, from files or from a live display, and measures the wall
 * time, CPU time and page faults this takes. TimedLoad and TimedCapture both hand their work to
 * TimedImage as a function and turn the exceptions coming out of it into messages, an empty result
 * or an exit status. The usage figures are differences between two readings of counters that cover
 * the whole process, so work done by other threads in the meantime is included.
 */
#include "driver/timed_images.h"

#include <sys/resource.h>

#include <cstring>
#include <new>

#include "driver/exit_status.h"
#include "driver/interrupts.h"
#include "driver/printable_text.h"
#include "driver/report_text.h"
#include "imaging/image_loader.h"

namespace tarvex {

PhaseUsage ProcessUsage() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Joins both parts of a timeval: 1 s and 250000 microseconds give 1250000000.
  const auto nanoseconds = [](const timeval& time) {
    return std::int64_t{time.tv_sec} * 1000000000 +
           std::int64_t{time.tv_usec} * 1000;
  };
  return {nanoseconds(usage.ru_utime), nanoseconds(usage.ru_stime),
          usage.ru_minflt, usage.ru_majflt};
}

// `start` must be an earlier reading by ProcessUsage in this same process; each field is then the
// growth since.
PhaseUsage UsageSince(const PhaseUsage& start) {
  const PhaseUsage now = ProcessUsage();
  return {now.userNanoseconds - start.userNanoseconds,
          now.systemNanoseconds - start.systemNanoseconds,
          now.minorFaults - start.minorFaults,
          now.majorFaults - start.majorFaults};
}

// The peak since the process began, which does not fall when memory is released, so it cannot be
// assigned to a single run or phase.
std::int64_t PeakResidentBytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::int64_t{usage.ru_maxrss} * 1024;  // kilobytes on Linux
}

// The steady clock is not moved by changes to the system time, so the difference is true elapsed
// time.
std::int64_t NanosecondsBetween(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point end) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(end - start)
      .count();
}

namespace {

using Clock = std::chrono::steady_clock;

// Returns the image `obtain` gives, its wall time in `nanoseconds`
// (printed under the role's label when `report`) and what the process used
// meanwhile in `usage`.
template <class Obtain>
ImageDescriptor TimedImage(Obtain obtain, const ImageRole& role, bool report,
                           std::int64_t& nanoseconds, PhaseUsage& usage,
                           std::ostream& out) {
  // Usage is read before the clock starts and again after it stops, which keeps the cost of those
  // readings out of the wall time.
  const PhaseUsage usageStart = ProcessUsage();
  const Clock::time_point start = Clock::now();
  // If this throws, nanoseconds and usage keep their former values and no time is printed.
  ImageDescriptor image = obtain();
  const Clock::time_point end = Clock::now();
  usage = UsageSince(usageStart);
  nanoseconds = NanosecondsBetween(start, end);
  if (report) {
    out << role.timeLabel << WholeMilliseconds(nanoseconds) << "[ms]"
        << std::endl;
  }
  return image;
}

}  // namespace

// An empty result means that the failure has been reported on both streams. Exceptions other than
// the two kinds caught here pass on to the caller.
std::optional<ImageDescriptor> TimedLoad(const std::string& path,
                                         LoadMemory& memory,
                                         const ImageRole& role, bool report,
                                         std::int64_t& nanoseconds,
                                         PhaseUsage& usage, std::ostream& out,
                                         std::ostream& diagnostics) {
  const auto reportFailure = [&](const char* what, const char* reason) {
    out << role.failurePrefix << what << std::endl;
    diagnostics << "cannot load the " << role.name << " image \""
                << Printable(path) << "\": " << reason << std::endl;
  };
  try {
    return TimedImage(
        [&path, &memory] { return LoadImageDescriptor(path, memory); }, role,
        report, nanoseconds, usage, out);
  } catch (const GDIPException& error) {
    reportFailure(error.what(), error.reason.empty()
                                    ? DescribeStatus(error.code)
                                    : error.reason.c_str());
  } catch (const std::bad_alloc& error) {
    reportFailure(error.what(), "out of memory");
  }
  return std::nullopt;
}

// Copies whole rows, padding included, so the copy has the same layout. The factors are widened
// before multiplying: a stride of 40000 and 60000 rows make 2400000000 bytes, more than a 32-bit
// int holds.
ImageDescriptor CopyOf(const ImageDescriptor& image) {
  ImageDescriptor copy =
      MakeImageDescriptor(image.width, image.height, image.stride);
  std::memcpy(copy.data.get(), image.data.get(),
              static_cast<std::size_t>(image.stride) *
                  static_cast<std::size_t>(image.height));
  return copy;
}

// Captures the screen of `capture` (connecting it at the first capture, in
// the capture's time) and reports the time as the screen's load time, or
// reports the failure and returns its status.
int TimedCapture(const std::string& display, const CaptureOptions& options,
                 std::optional<ScreenCapture>& capture, bool report,
                 std::int64_t& nanoseconds, PhaseUsage& usage,
                 std::optional<ImageDescriptor>& screen, std::ostream& out,
                 std::ostream& diagnostics) {
  const auto failed = [&](const char* what, int status) {
    out << "Couldn't capture the screen. " << Printable(what) << std::endl;
    diagnostics << "cannot capture the screen image: " << Printable(what)
                << std::endl;
    return status;
  };
  try {
    screen = TimedImage(
        [&] {
          // Later calls reuse the connection and so measure the capture alone. If connecting
          // throws, `capture` stays empty and the next call tries again.
          if (!capture) capture.emplace(display, options);
          return capture->Capture();
        },
        kScreenRole, report, nanoseconds, usage, out);
    return kStatusSuccess;
  } catch (const CaptureError& error) {
    switch (error.failure) {
      case CaptureFailure::kNoDisplay:
        return failed(error.what(), kStatusDisplayUnavailable);
      case CaptureFailure::kUnsupportedFormat:
        return failed(error.what(), kStatusCaptureFormatUnsupported);
      case CaptureFailure::kInterrupted:
        // The signal's stop ends the runs; what was measured is reported.
        return StatusOfSignal(StopRequested());
      // Goes on to the return after the switch, which gives the general capture status.
      case CaptureFailure::kFailed:
        break;
    }
    return failed(error.what(), kStatusCaptureFailed);
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported as a failed screen load, not as a failed capture.
    return failed("out of memory", kStatusScreenLoadFailed);
  }
}

}  // namespace tarvex
