#include "driver/program.h"

#include <cstring>
#include <ios>
#include <locale>
#include <new>

#include "driver/exit_status.h"
#include "driver/fd_stream.h"
#include "driver/settings_reader.h"

namespace tarvex {

int RunProgram(int argumentCount, char** argumentVector, std::ostream& out,
               std::ostream& diagnostics, BenchmarkEnd end) {
  out.imbue(std::locale::classic());
  // A failed write of the report ends the run at once.
  out.exceptions(std::ios::badbit);
  try {
    try {
      SettingsOutcome outcome =
          ReadSettings(argumentCount, argumentVector, out, diagnostics);
      if (!outcome.settings) return outcome.exitStatus;
      return RunBenchmark(*outcome.settings, out, diagnostics, end);
    } catch (const std::bad_alloc& error) {
      // Running out of memory outside the guarded steps, such as while
      // reading the settings or formatting the report.
      out << "Out of memory. " << error.what() << std::endl;
      diagnostics << "out of memory" << std::endl;
      return kStatusOutOfMemory;
    }
  } catch (const std::ios_base::failure&) {
    const auto* buffer = dynamic_cast<FdStreamBuffer*>(out.rdbuf());
    const int error = buffer != nullptr ? buffer->WriteError() : 0;
    out.exceptions(std::ios::goodbit);
    diagnostics << "cannot write to standard output: "
                << (error != 0 ? std::strerror(error) : "write failed")
                << std::endl;
    return kStatusOutputFailed;
  }
}

}  // namespace tarvex
