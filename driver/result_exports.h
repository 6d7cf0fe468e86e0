// The result files a run was asked for, as one list: each opened before the
// first run, so that a path that cannot be written is known before any
// work, and written in one loop once the runs are reported.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/output_file.h"

namespace tarvex {

// One result file asked for and how it is written.
struct ResultExport {
  NamedFile name{};            // the option and role, for the overlap message
  const char* what = nullptr;  // "JSON", in "Couldn't write the JSON file."
  // Writes the whole file at the path it is given (a temporary).
  std::function<void(const std::string& writePath)> write;
  std::unique_ptr<OutputFile> file;  // open from OpenExports on
};

// Refuses exports that would overwrite one of `inputs` or each other
// (status 15), then opens every export's file (status 13 when one cannot
// be), telling on `diagnostics` of temporaries earlier runs left. Returns
// 0 when the runs may start.
int OpenExports(std::vector<ResultExport>& exports,
                const std::vector<NamedFile>& inputs, std::ostream& out,
                std::ostream& diagnostics);

// Writes every export, each whole or not at all; a file that cannot be
// written is reported and the others are written still. Returns 0, or 13
// when one failed.
int WriteExports(std::vector<ResultExport>& exports, std::ostream& out,
                 std::ostream& diagnostics);

}  // namespace tarvex
