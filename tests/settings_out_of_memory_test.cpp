// Running out of memory while the command line is parsed ends the settings
// phase with status 2 and the error's message, before the banner. This binary
// replaces the global allocator so that one chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "benchmark_settings.h"

namespace {
// Counts down allocations; the one that takes it to zero fails.
thread_local long allocationsUntilFailure = -1;
}  // namespace

void* operator new(std::size_t size) {
  if (allocationsUntilFailure > 0 && --allocationsUntilFailure == 0) {
    throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace tarvex {
namespace {

TEST(ReadSettingsOutOfMemoryTest, ParseFailureEndsWithStatusTwo) {
  std::string program = "prog", key = "--s";
  // Longer than any short-string buffer, so storing it must allocate.
  std::string value(200, 'a');
  char* vector[] = {program.data(), key.data(), value.data()};
  std::ostringstream out;
  out << "";  // the stream's own buffer is not what should fail
  allocationsUntilFailure = 1;
  const SettingsOutcome outcome = ReadSettings(3, vector, out);
  allocationsUntilFailure = -1;
  EXPECT_EQ(outcome.exitStatus, 2);
  EXPECT_FALSE(outcome.settings);
  EXPECT_EQ(out.str(), "std::bad_alloc\n");
}

}  // namespace
}  // namespace tarvex
