/*
 * Measures the program by running it again as a child process and reading back the JSON the child
 * leaves. A caller builds the command line from SelfExecutable and ChildOptions, keeps one
 * WorkFolder alive for the session, and passes both to RunChildForSamples, which starts the child,
 * waits for it and parses its samples. Failures inside that last step become a report and an exit
 * status, while a child that cannot be started at all throws through to the caller.
 */
#include "driver/child_runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "driver/exit_status.h"
#include "driver/option_table.h"
#include "driver/printable_text.h"
#include "driver/run_sample.h"

extern char** environ;

namespace tarvex {
namespace {

// Options a child must not see: the result files are the session's,
// written once, and the run counts its own.
bool IsResultOption(const std::string& key) {
  // RunChildForSamples appends its own --n, --w and --json, so these keys must be gone from the
  // copied options or the child would get them twice.
  return key == "json" || key == "csv" || key == "markdown" || key == "mark" ||
         key == "compare" || key == "fail-if-slower" || key == "n" ||
         key == "w" || key == "noise" || key == "save-capture";
}

}  // namespace

std::string SelfExecutable() {
  std::error_code error;
  // The error_code overload reports failure without throwing; the caller sees it as an empty
  // string.
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}

std::vector<std::string> ChildOptions(const std::vector<std::string>& arguments,
                                      const std::vector<std::string>& dropped) {
  std::vector<std::string> copies = arguments;
  // The option table takes an argv-shaped array, so a placeholder fills the program's place at
  // index 0. It goes in before the pointers are taken, since inserting later would move the
  // strings they point to.
  copies.insert(copies.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& copy : copies) argv.push_back(copy.data());
  OptionTable table(static_cast<int>(argv.size()), argv.data());
  ParseOptions(table);
  std::vector<std::string> options;
  for (const auto& [key, values] : table.table) {
    if (IsResultOption(key) ||
        std::find(dropped.begin(), dropped.end(), key) != dropped.end()) {
      continue;
    }
    options.push_back("--" + key);
    options.insert(options.end(), values.begin(), values.end());
  }
  return options;
}

WorkFolder::WorkFolder() {
  std::string name =
      (std::filesystem::temp_directory_path() / "tarvex-runs-XXXXXX").string();
  // mkdtemp replaces the six X in place, so name holds the real folder only after this call
  // succeeds.
  if (mkdtemp(name.data()) == nullptr) {
    throw std::runtime_error(std::string("cannot make a temporary folder: ") +
                             std::strerror(errno));
  }
  path = name;
}

WorkFolder::~WorkFolder() {
  std::error_code ignored;
  // A destructor must not throw, so a folder that cannot be removed is left behind silently.
  std::filesystem::remove_all(path, ignored);
}

int RunChild(const std::vector<std::string>& arguments,
             const std::string& errorsPath) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  // argv[0] is used as a path, with no search of PATH. The error number is the return value, not
  // errno, which is why the message below is made from spawned.
  const int spawned =
      posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw std::runtime_error("cannot start " + arguments[0] + ": " +
                             std::strerror(spawned));
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again; any other
  // failure gives 127.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

std::vector<std::vector<double>> ChildSamples(const std::string& path) {
  std::ifstream file(path);
  // With exceptions turned off, a missing or malformed file gives a discarded value, which is
  // tested next. Missing keys or wrong types further down still throw, from at() and get().
  const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
  if (document.is_discarded()) throw std::runtime_error("no JSON");
  std::vector<std::vector<double>> phases(kPhases.size());
  for (const nlohmann::json& sample :
       document.at("engines").at(0).at("samples")) {
    if (sample.at("warmup").get<bool>()) continue;
    for (std::size_t n = 0; n < kPhases.size(); ++n) {
      // Processor-time phases keep an empty vector, so that indices still match kPhases.
      if (kPhases[n].cpu) continue;
      phases[n].push_back(sample.at(kPhases[n].sampleKey).get<double>());
    }
  }
  // The first phase stands for all the wall phases, which are filled together; it must therefore
  // not be a cpu one.
  if (phases[0].empty()) throw std::runtime_error("no timed run");
  return phases;
}

std::optional<std::vector<std::vector<double>>> RunChildForSamples(
    std::vector<std::string> arguments, int runs, int warmups,
    const WorkFolder& work, const std::string& what, const char* option,
    std::ostream& out, std::ostream& diagnostics, int& status) {
  const std::string json = work.path + "/run.json";
  const std::string errors = work.path + "/errors.txt";
  arguments.insert(arguments.end(), {"--n", std::to_string(runs), "--w",
                                     std::to_string(warmups), "--json", json});
  status = RunChild(arguments, errors);
  try {
    if (status == 0) return ChildSamples(json);
  } catch (const std::exception&) {
  }
  std::ifstream said(errors);
  const std::string text(std::istreambuf_iterator<char>(said), {});
  out << "Runs failed. " << what << " ended with status " << status << "."
      << std::endl;
  diagnostics << option << ": " << Joined(arguments) << " ended with status "
              << status << (text.empty() ? "" : ": ") << text << std::flush;
  // Without samples the session must not end as a success, so a child's 0 is replaced here, after
  // the messages have shown the status it really had.
  if (status == 0) status = kStatusSearchFailed;
  return std::nullopt;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : " ") + Printable(word);
  }
  return text;
}

}  // namespace tarvex
