/*
 * Takes the list of exports through two steps around the runs: OpenExports checks the names and
 * gives each entry its OutputFile, then WriteExports fills and commits those files. WriteExports
 * uses the file pointers unchecked, so OpenExports must have succeeded on the same list. Opening
 * stops at the first failure, while writing goes on to the next file.
 */
#include "driver/result_exports.h"

#include <stdexcept>

#include "driver/exit_status.h"
#include "driver/printable_text.h"

namespace tarvex {
namespace {

// Reports that the `what` file at `path` cannot be written, for `reason`.
int ExportFailed(const char* what, const std::string& path, const char* reason,
                 std::ostream& out, std::ostream& diagnostics) {
  out << "Couldn't write the " << what << " file. " << reason << std::endl;
  diagnostics << "cannot write \"" << Printable(path) << "\": " << reason
              << std::endl;
  return kStatusResultFileFailed;
}

}  // namespace

int OpenExports(std::vector<ResultExport>& exports,
                const std::vector<NamedFile>& inputs, std::ostream& out,
                std::ostream& diagnostics) {
  std::vector<NamedFile> outputs;
  for (const ResultExport& file : exports) outputs.push_back(file.name);
  // Compared before the loop below, so a refused list has opened no file.
  const std::string overlap = OverlapOf(inputs, outputs);
  if (!overlap.empty()) {
    out << "Output file would overwrite an input or another output."
        << std::endl;
    diagnostics << Printable(overlap) << std::endl;
    return kStatusOutputOverInput;
  }
  for (ResultExport& file : exports) {
    try {
      file.file = std::make_unique<OutputFile>(file.name.path);
    } catch (const std::runtime_error& error) {
      // Files opened in earlier rounds stay owned by their entries in the caller's list.
      return ExportFailed(file.what, file.name.path, error.what(), out,
                          diagnostics);
    }
    for (const StaleTemporary& stale : file.file->StaleTemporaries()) {
      diagnostics << (stale.removed
                          ? "removed the temporary \""
                          : "a temporary of an earlier run is left: \"")
                  << Printable(stale.path)
                  << (stale.removed ? "\" that a killed run left behind" : "\"")
                  << std::endl;
    }
  }
  return kStatusSuccess;
}

int WriteExports(std::vector<ResultExport>& exports, std::ostream& out,
                 std::ostream& diagnostics) {
  int status = kStatusSuccess;
  for (ResultExport& file : exports) {
    try {
      file.write(file.file->WritePath());
      // Reached only when write has returned: an export whose write throws is not committed.
      file.file->Commit();
    } catch (const std::runtime_error& error) {
      // A later success does not reset the status, so one failure decides the result.
      status = ExportFailed(file.what, file.name.path, error.what(), out,
                            diagnostics);
    }
  }
  return status;
}

}  // namespace tarvex
