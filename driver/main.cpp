// Entry point of the benchmark executable.
#include <unistd.h>

#include <iostream>
#include <ostream>

#include "driver/benchmark_run.h"
#include "driver/descriptor_stream.h"

int main(int argc, char** argv) {
  tarvex::DescriptorStreamBuffer standardOutput(STDOUT_FILENO);
  std::ostream out(&standardOutput);
  return tarvex::RunProgram(argc, argv, out, std::cerr);
}
