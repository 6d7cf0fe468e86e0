#include "driver/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "driver/interrupts.h"

namespace tarvex {
namespace {

// Reads errno when called, so no call that may change errno can come between the failure and this
// one.
std::runtime_error SystemError() {
  return std::runtime_error(std::strerror(errno));
}

// The folder part of `path` ("." for a bare name) and its last part.
std::pair<std::string, std::string> Split(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  // "/a/b" gives "/a" and "b"; "/a" gives "/" and "a", where the plain substring would leave the
  // folder empty.
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// `path` with its folder resolved, or with itself resolved when it exists;
// empty when its folder does not exist.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  const auto [folder, name] = Split(path);
  if (realpath(folder.c_str(), resolved) == nullptr) return "";
  const std::string base = resolved;
  return (base == "/" ? "" : base) + "/" + name;
}

// What `path` names, resolved by the kernel's own walk: the file when it
// exists, else its folder with the last part added. The kernel's
// protections then apply as they do to any open: another user's link in a
// sticky folder open to all (/tmp) is not followed where
// fs.protected_symlinks is set, where realpath, which reads the links
// itself, would follow it to any file. A dangling link's own place is
// replaced, as the result is renamed there. Falls back to realpath where
// /proc is not mounted. Empty, with errno set, when neither can be opened.
std::string KernelResolved(const std::string& path) {
  int descriptor = open(path.c_str(), O_PATH | O_CLOEXEC);
  std::string name;
  if (descriptor < 0) {
    if (errno != ENOENT) return "";
    const auto [folder, last] = Split(path);
    descriptor = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return "";
    name = last;
  }
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  close(descriptor);
  if (length <= 0) return Resolved(path);
  const std::string resolved(target, static_cast<std::size_t>(length));
  if (name.empty()) return resolved;
  return (resolved == "/" ? "" : resolved) + "/" + name;
}

// The temporaries of `name` in `folder` begin with this; the writing
// process's identifier follows, then a dash and mkstemp's letters.
std::string TemporaryPrefix(const std::string& name) {
  return "." + name + ".tmp-";
}

// Removes the temporaries of `name` in `folder` left by runs of this user
// that were killed before they could remove them (SIGKILL, a crash, a lost
// machine): those whose process no longer exists. Returns their names, and
// those of temporaries that name no process, which are left alone.
std::vector<StaleTemporary> SweepStaleTemporaries(const std::string& folder,
                                                  const std::string& name) {
  std::vector<StaleTemporary> found;
  DIR* entries = opendir(folder.c_str());
  if (entries == nullptr) return found;
  const std::string prefix = TemporaryPrefix(name);
  while (const dirent* entry = readdir(entries)) {
    const std::string entryName = entry->d_name;
    if (entryName.rfind(prefix, 0) != 0) continue;
    const std::string path = folder + "/" + entryName;
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_uid != geteuid()) {
      continue;
    }
    const std::string rest = entryName.substr(prefix.size());
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    const bool named = pid > 0 && end != rest.c_str() && *end == '-';
    if (named && (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 ||
                  errno != ESRCH)) {
      continue;  // its run still goes on
    }
    const bool removed = named && unlink(path.c_str()) == 0;
    found.push_back({path, removed});
  }
  closedir(entries);
  return found;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) {
  if (path.empty()) throw std::runtime_error("No such file or directory");
  struct stat status {};
  if (stat(path.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) throw std::runtime_error("Is a directory");
    if (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode)) {
      throw std::runtime_error("Is a FIFO or a socket, not a regular file");
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
      // A device takes what is written to it; there is nothing to replace.
      path_ = path;
      writePath_ = path;
      if (access(path.c_str(), W_OK) != 0) throw SystemError();
      return;
    }
  }
  path_ = KernelResolved(path);
  if (path_.empty()) throw SystemError();
  const auto [folder, name] = Split(path_);
  staleTemporaries_ = SweepStaleTemporaries(folder, name);
  std::string pattern = folder + "/" + TemporaryPrefix(name) +
                        std::to_string(getpid()) + "-XXXXXX";
  // Signals wait while the temporary is made and registered: one that
  // ended the program in between would leave it behind.
  sigset_t every;
  sigset_t previous;
  sigfillset(&every);
  pthread_sigmask(SIG_BLOCK, &every, &previous);
  const int descriptor = mkstemp(pattern.data());
  const int failure = errno;
  if (descriptor >= 0) RegisterTemporary(pattern);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (descriptor < 0) {
    errno = failure;
    throw SystemError();
  }
  writePath_ = pattern;
  temporary_ = true;
  // The result gets the mode a new file would get, or the one it has.
  mode_t mode = 0666;
  if (stat(path_.c_str(), &status) == 0) {
    mode = status.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  fchmod(descriptor, mode);
  close(descriptor);
}

OutputFile::~OutputFile() {
  if (temporary_ && !committed_) {
    unlink(writePath_.c_str());
    UnregisterTemporary(writePath_);
  }
}

void OutputFile::Commit() {
  if (!temporary_) {
    committed_ = true;
    return;
  }
  const int descriptor = open(writePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor >= 0) {
    fsync(descriptor);
    close(descriptor);
  }
  // On failure committed_ stays false, so the destructor still removes the temporary.
  if (rename(writePath_.c_str(), path_.c_str()) != 0) throw SystemError();
  committed_ = true;
  UnregisterTemporary(writePath_);
}

std::string OverlapOf(const std::vector<NamedFile>& inputs,
                      const std::vector<NamedFile>& outputs) {
  std::vector<const NamedFile*> earlier;
  for (const NamedFile& input : inputs) earlier.push_back(&input);
  for (const NamedFile& output : outputs) {
    struct stat outputStatus {};
    const bool outputExists = stat(output.path.c_str(), &outputStatus) == 0;
    // A device such as /dev/null may take several outputs.
    const bool device = outputExists && (S_ISCHR(outputStatus.st_mode) ||
                                         S_ISBLK(outputStatus.st_mode));
    const std::string outputPath = Resolved(output.path);
    for (const NamedFile* other : earlier) {
      if (device) break;
      struct stat otherStatus {};
      // Device and inode also match hard links. The path comparison covers files not created yet,
      // and an empty resolved path matches nothing.
      const bool same =
          outputExists && stat(other->path.c_str(), &otherStatus) == 0
              ? outputStatus.st_dev == otherStatus.st_dev &&
                    outputStatus.st_ino == otherStatus.st_ino
              : !outputPath.empty() && outputPath == Resolved(other->path);
      if (same) {
        return std::string("--") + output.option + " \"" + output.path +
               "\" is the same file as " + other->role + " given with --" +
               other->option +
               "; an output never overwrites an input or "
               "another output";
      }
    }
    // Added after its own check, so an output is not compared with itself.
    earlier.push_back(&output);
  }
  return "";
}

}  // namespace tarvex
