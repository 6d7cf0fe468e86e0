// Running out of memory ends the program in an orderly way wherever it
// happens: while the command line is parsed, with status 2 before the
// banner; later, with status 11 and its own message. This binary replaces
// the global allocator so that one chosen allocation fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <sstream>
#include <string>

#include "driver/program.h"
#include "driver/settings_reader.h"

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

TEST(RunProgramOutOfMemoryTest, EveryFailingAllocationEndsInOrder) {
  std::string program = "prog", screen = "--s", pattern = "--i",
              accuracy = "--a";
  std::string missing = "/nonexistent/" + std::string(100, 'm') + ".png";
  std::string ninety = "90";
  char* vector[] = {program.data(), screen.data(),  missing.data(),
                    pattern.data(), missing.data(), accuracy.data(),
                    ninety.data()};
  bool lateFailureSeen = false;
  for (long failing = 1; failing < 400; ++failing) {
    std::ostringstream out;
    std::ostringstream diagnostics;
    out << "";
    diagnostics << "";
    allocationsUntilFailure = failing;
    const int status = RunProgram(7, vector, out, diagnostics);
    const bool failed = allocationsUntilFailure == 0;
    allocationsUntilFailure = -1;
    if (!failed) {
      // Every allocation of the run has had its turn.
      EXPECT_EQ(status, 5);
      break;
    }
    const std::string text = out.str();
    if (status == 11) {
      lateFailureSeen = true;
      EXPECT_TRUE(text.ends_with("Out of memory. std::bad_alloc\n")) << text;
    } else if (status == 2) {
      EXPECT_EQ(text, "std::bad_alloc\n");
    } else if (status == 10) {
      // The report's own buffer could not grow: a failed write.
      EXPECT_NE(diagnostics.str().find("cannot write to standard output"),
                std::string::npos);
    } else {
      // The failure hit the load of the screen image, which reports it.
      EXPECT_EQ(status, 5) << text;
    }
  }
  EXPECT_TRUE(lateFailureSeen);
}

}  // namespace
}  // namespace tarvex
