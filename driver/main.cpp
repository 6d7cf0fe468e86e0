// Entry point of the benchmark executable.
#include <iostream>

#include "driver/benchmark_run.h"

int main(int argc, char** argv) {
  return tarvex::RunProgram(argc, argv, std::cout);
}
