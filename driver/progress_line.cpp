/*
 * Redraws one status line in place: the carriage return goes back to its start and the closing
 * escape sequence erases what a longer earlier text left. The constructor decides once whether to
 * show anything and starts the clock; the destructor erases the line only if Ran has drawn it.
 */
#include "driver/progress_line.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "driver/run_report.h"

namespace tarvex {

using Clock = std::chrono::steady_clock;

Progress::Progress(std::ostream& diagnostics, int runs)
    : diagnostics_(diagnostics),
      shown_(runs > 1 && isatty(STDERR_FILENO) == 1),
      start_(Clock::now()) {}

Progress::~Progress() {
  if (written_) diagnostics_ << "\r\033[K" << std::flush;
}

void Progress::Ran(int run, int warmups, int runs, bool autoRuns,
                   const std::vector<RunSample>& samples) {
  if (!shown_ || Clock::now() - start_ < std::chrono::seconds(1)) return;
  if (run <= warmups) {
    diagnostics_ << "\rwarm-up " << run << " of " << warmups << "\033[K";
  } else {
    std::vector<std::int64_t> searches;
    for (const RunSample& sample : samples) {
      if (!sample.warmup) searches.push_back(sample.searchNanoseconds);
    }
    // Needs at least one timed sample. An even count takes the upper middle: the third smallest of
    // four.
    std::nth_element(searches.begin(), searches.begin() + searches.size() / 2,
                     searches.end());
    const double elapsed =
        std::chrono::duration<double>(Clock::now() - start_).count();
    // The time left prices the remaining runs at the average so far, warm-ups included: 4 of 10
    // runs in 6 s leave 6 / 4 * 6 = 9 s.
    diagnostics_ << "\rrun " << run - warmups << " of "
                 << (autoRuns ? "at most " : "") << runs - warmups
                 << ", search median "
                 << FormatMilliseconds(FractionalMilliseconds(
                        static_cast<double>(searches[searches.size() / 2])))
                 << " ms, about "
                 << static_cast<int>(elapsed / run * (runs - run) + 0.5)
                 << " s left"
                 << "\033[K";
  }
  diagnostics_ << std::flush;
  written_ = true;
}

}  // namespace tarvex
