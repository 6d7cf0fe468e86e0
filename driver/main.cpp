// Entry point of the benchmark executable.
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <ostream>

#include "driver/fd_stream.h"
#include "driver/program.h"

int main(int argc, char** argv) {
  // One heap for every thread. The threads of the search and of the PNG
  // unfilter allocate little and rarely, but glibc gives each thread that
  // allocates a heap of its own at its first allocation, mapping and
  // trimming tens of megabytes of address space: in the first search and
  // the first load, where each trim interrupts every processor the process
  // runs on, and the first search is slower than the warm ones for it.
  mallopt(M_ARENA_MAX, 1);
  tarvex::FdStreamBuffer standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  const int status = tarvex::RunProgram(argc, argv, out, std::cerr,
                                        tarvex::BenchmarkEnd::kProcessEnds);
  // Every line is flushed as it is written, the result files are closed
  // and renamed: the process ends here, its threads with it.
  out.exceptions(std::ios::goodbit);  // a failure was reported already
  out.flush();
  std::cerr.flush();
  std::_Exit(status);
}
