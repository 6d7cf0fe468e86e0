// A result file that is written whole or not at all, and never over an
// input of the run.
#pragma once

#include <string>
#include <vector>

namespace tarvex {

// The contents go to a temporary file beside the result, created when the
// object is (so that a folder that cannot take the file is known before any
// work), and replace the result in one rename once complete. The temporary
// is removed on every other way out, a signal that ends the program
// included; its name holds the writing process's identifier, so that one
// left by a killed run is known and removed by the next. A result that names a
// character device (/dev/null, a terminal) is written in place; a FIFO or a
// folder is refused. A temporary of an earlier run found beside a result.
struct StaleTemporary {
  std::string path;
  bool removed = false;  // false: it names no process, and is left alone
};

class OutputFile {
 public:
  // Throws std::runtime_error with the reason when the file cannot be
  // written there.
  explicit OutputFile(const std::string& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Where the writer writes: the temporary, or the device itself.
  const std::string& WritePath() const { return writePath_; }

  // The temporaries of the same result that earlier runs, killed before
  // they could remove them, left in its folder: removed where the run that
  // wrote one has ended.
  const std::vector<StaleTemporary>& StaleTemporaries() const {
    return staleTemporaries_;
  }

  // Makes what was written the result. Throws std::runtime_error with the
  // reason when that fails; the temporary is then removed.
  void Commit();

 private:
  std::string path_;       // the result, resolved as the kernel opens it
  std::string writePath_;  // the temporary, or path_ for a device
  bool temporary_ = false;
  bool committed_ = false;
  std::vector<StaleTemporary> staleTemporaries_;
};

// An input or output of the run and the option that names it.
struct NamedFile {
  const char* option;  // "s"
  const char* role;    // "the screen image"
  std::string path;
};

// Returns, for the first output among `outputs` that is the same file as an
// input or an earlier output (the same device and inode, or the same path
// once resolved), a line saying so; empty when there is none.
std::string OverlapOf(const std::vector<NamedFile>& inputs,
                      const std::vector<NamedFile>& outputs);

}  // namespace tarvex
