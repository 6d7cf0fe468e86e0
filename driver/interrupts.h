// What the program does when a signal ends it (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF):
// temporaries registered here are removed first. While a benchmark allows
// it, the first SIGINT or SIGTERM only asks it to stop after the
// run in progress, so that what was measured is reported; a second signal
// ends the program at once.
#pragma once

#include <string>

namespace tarvex {

// The temporary at `path` is removed if a signal ends the program.
void RegisterTemporary(const std::string& path);
void UnregisterTemporary(const std::string& path);

// Whether the first SIGINT or SIGTERM asks for a stop rather than ending
// the program.
void AllowGracefulStop(bool allowed);

// Returns the signal that asked for a stop, or 0.
int StopRequested();

// The exit status of a program that stopped for `signal`: 128 + signal.
inline int StatusOfSignal(int signal) { return 128 + signal; }

}  // namespace tarvex
