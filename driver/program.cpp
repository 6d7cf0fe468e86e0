/*
 * Sends one command line to a versus run, a sweep or a plain benchmark. FindVersus goes first
 * because its argument count tells ReadSettings where A's options end; the settings then choose
 * between the sweep and the benchmark. Two nested try blocks divide the failures: the inner one
 * reports exhausted memory on the report stream itself, and the outer one takes the stream's own
 * failure, even one thrown while that memory message is written.
 */
#include "driver/program.h"

#include <cstring>
#include <ios>
#include <locale>
#include <new>

#include "driver/exit_status.h"
#include "driver/fd_stream.h"
#include "driver/settings_reader.h"
#include "driver/sweep_run.h"
#include "driver/versus_run.h"

namespace tarvex {

int RunProgram(int argumentCount, char** argumentVector, std::ostream& out,
               std::ostream& diagnostics, BenchmarkEnd end) {
  // The classic locale keeps digit grouping and decimal commas out of the report, whatever the
  // global locale.
  out.imbue(std::locale::classic());
  // A failed write of the report ends the run at once.
  out.exceptions(std::ios::badbit);
  try {
    try {
      // --vs: A's options before it, B's after; A reads its own.
      const VersusCommand versus =
          argumentVector != nullptr ? FindVersus(argumentCount, argumentVector)
                                    : VersusCommand{};
      SettingsOutcome outcome =
          ReadSettings(versus.present ? versus.aArgumentCount : argumentCount,
                       argumentVector, out, diagnostics);
      if (!outcome.settings) return outcome.exitStatus;
      if (versus.present && outcome.settings->sweep) {
        out << "Invalid value of --sweep: not with --vs" << std::endl;
        diagnostics << "--sweep and --vs each run their own processes: give "
                       "one of them"
                    << std::endl;
        return kStatusBadOptionValue;
      }
      if (versus.present) {
        // Index 0, the program's name, is left out: an aArgumentCount of 4 passes on arguments 1
        // to 3.
        const std::vector<std::string> aArguments(
            argumentVector + 1, argumentVector + versus.aArgumentCount);
        return RunVersus(*outcome.settings, aArguments, versus, out,
                         diagnostics);
      }
      if (outcome.settings->sweep) {
        const std::vector<std::string> arguments(
            argumentVector + 1, argumentVector + argumentCount);
        return RunSweep(*outcome.settings, arguments, out, diagnostics);
      }
      return RunBenchmark(*outcome.settings, out, diagnostics, end);
    } catch (const std::bad_alloc& error) {
      // Running out of memory outside the guarded steps, such as while
      // reading the settings or formatting the report.
      out << "Out of memory. " << error.what() << std::endl;
      diagnostics << "out of memory" << std::endl;
      return kStatusOutOfMemory;
    }
  } catch (const std::ios_base::failure&) {
    // Another kind of buffer makes the cast null, and the error 0 then selects the plain "write
    // failed".
    const auto* buffer = dynamic_cast<FdStreamBuffer*>(out.rdbuf());
    const int error = buffer != nullptr ? buffer->WriteError() : 0;
    // The stream stays bad, so without this a later write or flush by the caller would throw
    // again.
    out.exceptions(std::ios::goodbit);
    diagnostics << "cannot write to standard output: "
                << (error != 0 ? std::strerror(error) : "write failed")
                << std::endl;
    return kStatusOutputFailed;
  }
}

}  // namespace tarvex
