// Runs the benchmark executable as a child process and captures what it
// writes to standard output.
#pragma once

#include <string>
#include <vector>

namespace tarvex::testing {

struct ProgramRun {
  int exitStatus = -1;            // -1 when the program did not exit normally
  std::string output;             // standard output
  std::string errors;             // standard error
  long maxResidentKilobytes = 0;  // peak resident memory of the child
  double seconds = 0;             // wall time until it ended
  bool timedOut = false;          // killed after the time limit
};

// Runs `program` with `arguments` (argv[1...]), optionally under `prefix`
// (such as {"runuser", "-u", "nobody", "--"}), with `environment` added.
// A program still running after `timeoutSeconds` is killed.
ProgramRun RunProgram(const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& prefix = {},
                      const std::vector<std::string>& environment = {},
                      double timeoutSeconds = 60);

// The path of the benchmark executable under test.
std::string BenchmarkExecutable();

// Runs the benchmark executable as the unprivileged user `nobody`. The
// checkout may lie where that user cannot go (under /root, mode 700), so the
// executable is first copied into `reachableFolder`, which is given mode 755;
// the files named in `arguments` must be reachable already. Throws
// std::runtime_error with runuser's reason when the program could not be
// started as that user at all.
// `wrapper` runs between runuser and the program (such as {"prlimit",
// "--nproc=3"}).
ProgramRun RunBenchmarkAsNobody(const std::string& reachableFolder,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& wrapper = {});

// Splits `text` into lines without their line ends.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tarvex::testing
