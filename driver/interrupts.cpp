#include "driver/interrupts.h"

#include <limits.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>

namespace tarvex {
namespace {

// The state a signal handler may touch: fixed storage and lock-free
// atomics, set up by the functions below. It is process-wide by nature, as
// signals are.
constexpr int kSlots = 8;
struct TemporarySlot {
  std::atomic<bool> used{false};
  char path[PATH_MAX + 32] = {};
};
std::array<TemporarySlot, kSlots> temporaries;
std::atomic<bool> gracefulStop{false};
std::atomic<int> stopSignal{0};

void RemoveTemporaries() {
  for (TemporarySlot& slot : temporaries) {
    if (slot.used.load()) unlink(slot.path);
  }
}

extern "C" void OnSignal(int signal) {
  if (gracefulStop.load() && (signal == SIGINT || signal == SIGTERM)) {
    int none = 0;
    if (stopSignal.compare_exchange_strong(none, signal)) return;
  }
  RemoveTemporaries();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Installs the handler once: for the signals that ask a program to end
// unless it ignores them (a shell's background job may ignore SIGINT), and
// for the other signals whose default action ends it where that action is
// still in place (a host such as a fuzzer may have its own for SIGALRM). A
// file grown past its size limit (SIGXFSZ) is a failed write instead,
// reported as any other.
void InstallHandler() {
  static const bool installed = [] {
    struct sigaction limit {};
    sigaction(SIGXFSZ, nullptr, &limit);
    if (limit.sa_handler == SIG_DFL) std::signal(SIGXFSZ, SIG_IGN);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1,
                             SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF}) {
      struct sigaction current {};
      sigaction(signal, nullptr, &current);
      const bool asksToEnd =
          signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
      if (current.sa_handler == SIG_IGN ||
          (!asksToEnd && current.sa_handler != SIG_DFL)) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      sigaction(signal, &action, nullptr);
    }
    return true;
  }();
  (void)installed;
}

}  // namespace

void RegisterTemporary(const std::string& path) {
  InstallHandler();
  if (path.size() >= sizeof temporaries[0].path) return;
  for (TemporarySlot& slot : temporaries) {
    if (slot.used.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used = true;
    return;
  }
  // No slot left: the temporary is still removed on every ordinary way out.
}

void UnregisterTemporary(const std::string& path) {
  for (TemporarySlot& slot : temporaries) {
    if (slot.used.load() && path == slot.path) slot.used = false;
  }
}

void AllowGracefulStop(bool allowed) {
  InstallHandler();
  gracefulStop = allowed;
}

int StopRequested() { return stopSignal.load(); }

}  // namespace tarvex
