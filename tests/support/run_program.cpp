/*
 * Runs a program as a child process and collects its output, exit status, running time and peak
 * memory. RunProgram starts the child with its two output streams on pipes, ReadBoth drains them
 * until both close or the deadline passes, and then the child is reaped. RunBenchmarkAsNobody
 * builds on this to run a copy of the benchmark under another user. Lines splits captured text for
 * comparison.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <stdexcept>

extern char** environ;

namespace tarvex::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads both pipes to their end and closes them; returns false if `deadline`
// passed first.
bool ReadBoth(int outFd, int errFd, std::string& out, std::string& err,
              Clock::time_point deadline) {
  // Both pipes are watched together. Reading one to its end first could hang, with the child
  // blocked on the other once that pipe is full.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  const auto closeAll = [&fds] {
    for (pollfd& fd : fds) {
      if (fd.fd >= 0) close(fd.fd);
    }
  };
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    // A passed deadline is treated as a timeout without calling poll, for which a negative time
    // would mean waiting for ever.
    const int ready =
        left.count() <= 0 ? 0 : poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      closeAll();
      throw std::runtime_error("poll failed");
    }
    if (ready == 0) {
      closeAll();
      return false;
    }
    for (int n = 0; n < 2; ++n) {
      // A closed pipe is marked by -1, which poll skips. A hang-up without data still goes on to
      // read, which returns 0 and closes the pipe.
      if (fds[n].fd < 0 || fds[n].revents == 0) continue;
      const ssize_t got = read(fds[n].fd, buffer, sizeof buffer);
      if (got > 0) {
        (n == 0 ? out : err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[n].fd);
        fds[n].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

ProgramRun RunProgram(const std::string& program,
                      const std::vector<std::string>& arguments,
                      const std::vector<std::string>& prefix,
                      const std::vector<std::string>& environment,
                      double timeoutSeconds) {
  std::vector<std::string> words = prefix;
  words.push_back(program);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in words, so they are taken after its last insertion. With a
  // prefix, argv[0] is the wrapper and not the program.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> variables;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    variables.emplace_back(*variable);
  }
  variables.insert(variables.end(), environment.begin(), environment.end());
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the started program; the copies that dup2
  // makes as 1 and 2 stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr,
                                   argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or the pipes would never report their end.
  close(outPipe[1]);
  close(errPipe[1]);
  ProgramRun run;
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + words.front());
  }
  const Clock::time_point start = Clock::now();
  const auto deadline =
      start + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(timeoutSeconds));
  if (!ReadBoth(outPipe[0], errPipe[0], run.output, run.errors, deadline)) {
    run.timedOut = true;
    // The killed child is still waited for below, so no zombie is left. Its exit status becomes
    // -1, as for any death by signal.
    kill(child, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.maxResidentKilobytes = usage.ru_maxrss;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string BenchmarkExecutable() { return TARVEX_BENCHMARK_EXECUTABLE; }

ProgramRun RunBenchmarkAsNobody(const std::string& reachableFolder,
                                const std::vector<std::string>& arguments,
                                const std::vector<std::string>& wrapper) {
  namespace fs = std::filesystem;
  const fs::perms everyoneEnters =
      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
      fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(reachableFolder, everyoneEnters);
  const fs::path executable =
      fs::path(reachableFolder) / fs::path(BenchmarkExecutable()).filename();
  // A later call with the same folder reuses the copy already there.
  fs::copy_file(BenchmarkExecutable(), executable,
                fs::copy_options::skip_existing);
  fs::permissions(executable, everyoneEnters);
  // The wrapper follows "--", so it runs as nobody too, and runuser does not take later words as
  // its own options.
  std::vector<std::string> prefix = {"runuser", "-u", "nobody", "--"};
  prefix.insert(prefix.end(), wrapper.begin(), wrapper.end());
  const ProgramRun run = RunProgram(executable.string(), arguments, prefix);
  // runuser exits 126 or 127 when it cannot execute the program (the
  // program itself never does) and says why on standard error.
  if (run.exitStatus == 126 || run.exitStatus == 127) {
    throw std::runtime_error("could not run the benchmark as nobody: " +
                             run.errors);
  }
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Text after the last newline is a line, but a final newline adds no empty one: "a\n\nb\n"
    // gives "a", "" and "b".
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace tarvex::testing
