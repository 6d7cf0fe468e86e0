// Benchmarks run as processes of their own, for the comparisons that
// measure several of them in one session (--vs, --sweep): their command
// lines, a folder for their result files, one run, and its samples.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvex {

// This program's executable, or "" when the system does not say.
std::string SelfExecutable();

// The options of `arguments` (argv[1...] of this program) as a child run
// takes them: each key once with its values, without the result files,
// the run counts and `dropped` keys, which the caller gives its own.
std::vector<std::string> ChildOptions(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& dropped);

// A folder of the session's own, removed with everything in it.
struct WorkFolder {
  WorkFolder();
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  std::string path;
};

// Runs `arguments` (argv[0] the executable) with standard output to
// /dev/null and standard error to `errorsPath`; returns its exit status, or
// 128 + the signal that ended it. Throws std::runtime_error when it cannot
// start.
int RunChild(const std::vector<std::string>& arguments,
             const std::string& errorsPath);

// The timed samples of the first engine in a child's --json file, by
// kPhases (the wall phases filled). Throws std::runtime_error.
std::vector<std::vector<double>> ChildSamples(const std::string& path);

// Runs `arguments` with "--n runs --w warmups --json FILE" appended, FILE
// in `work`, and returns its samples (ChildSamples) with `status` 0. When
// it fails or leaves no samples, reports it, "Runs failed. <what> ended
// with status N." on `out` and the command line with what it printed on
// `diagnostics` after `option` ("--vs"), and returns nothing with `status`
// the exit status to end with.
std::optional<std::vector<std::vector<double>>> RunChildForSamples(
    std::vector<std::string> arguments, int runs, int warmups,
    const WorkFolder& work, const std::string& what, const char* option,
    std::ostream& out, std::ostream& diagnostics, int& status);

// `words` joined by spaces, each made printable.
std::string Joined(const std::vector<std::string>& words);

}  // namespace tarvex
