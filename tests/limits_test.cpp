// Nothing the input asks for takes unbounded work or memory: bounded run
// counts, threads, image data and hits.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Bytes;
using ::tarvex::testing::Compressed;
using ::tarvex::testing::kDesktop;
using ::tarvex::testing::kExamples;
using ::tarvex::testing::kOnce;
using ::tarvex::testing::LastLine;
using ::tarvex::testing::Lines;
using ::tarvex::testing::OneColourScreenGif;
using ::tarvex::testing::PngBytes;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::RunBenchmark;
using ::tarvex::testing::TempDir;
using ::tarvex::testing::Temporaries;

struct RunCountCase {
  std::vector<std::string> arguments;
  std::string runs;  // as the message counts them
};

class RunCountTest : public ::testing::TestWithParam<RunCountCase> {};

TEST_P(RunCountTest, TooManyRunsEndWithStatusEight) {
  std::vector<std::string> arguments = {"--s", kDesktop, "--i", kOnce};
  arguments.insert(arguments.end(), GetParam().arguments.begin(),
                   GetParam().arguments.end());
  const ProgramRun run = RunBenchmark(arguments);
  EXPECT_EQ(run.exitStatus, 8);
  EXPECT_EQ(LastLine(run.output),
            "Invalid value of --n: at most 1000000 runs in all");
  EXPECT_EQ(run.errors, "--n and --w ask for " + GetParam().runs +
                            " runs in all (warm-ups and both engines "
                            "counted); at most 1000000 are allowed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCountTest,
    ::testing::Values(
        RunCountCase{{"--w", "2147483647"}, "2147483648"},
        RunCountCase{{"--n", "2147483647", "--e", "both"}, "4294967294"},
        RunCountCase{{"--n", "1500000000", "--w", "1500000000"}, "3000000000"},
        RunCountCase{{"--n", "500001", "--e", "both"}, "1000002"}));

TEST(SearchLimitTest, FewerThreadsGiveTheSameHits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  TempDir dir;
  const std::string screen = dir.Path("desktop.png");
  const std::string pattern = dir.Path("several.png");
  std::filesystem::copy_file(kDesktop, screen);
  std::filesystem::copy_file(kExamples + "/pattern_several.png", pattern);
  std::filesystem::permissions(screen, std::filesystem::perms::all);
  std::filesystem::permissions(pattern, std::filesystem::perms::all);
  const std::vector<std::string> arguments = {"--s", screen, "--i", pattern,
                                              "--a", "99",   "--sr"};
  const ProgramRun free =
      ::tarvex::testing::RunBenchmarkAsNobody(dir.path(), arguments);
  ASSERT_EQ(free.exitStatus, 0) << free.errors;
  const ProgramRun limited = ::tarvex::testing::RunBenchmarkAsNobody(
      dir.path(), arguments, {"prlimit", "--nproc=3"});
  EXPECT_EQ(limited.exitStatus, 0) << limited.output << limited.errors;
  const auto hitLines = [](const std::string& output) {
    std::vector<std::string> hits;
    for (const std::string& line : Lines(output)) {
      if (line.rfind("X: ", 0) == 0 || line.rfind("Found: ", 0) == 0) {
        hits.push_back(line);
      }
    }
    return hits;
  };
  EXPECT_EQ(hitLines(limited.output), hitLines(free.output));
  EXPECT_GE(hitLines(free.output).size(), 3u);
  // Unless this process may run on three processors or fewer (two band
  // tasks: the limit lets them start), fewer tasks ran.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) > 3) {
    EXPECT_NE(limited.errors.find("the system started only"), std::string::npos)
        << limited.errors;
  }
}

// A zlib stream of the 1 x 1 image's row followed by `megabytes` MiB of
// zeros: each MiB of zeros compresses to the same bytes once the window is
// all zeros, so they are compressed once and repeated.
Bytes ZeroBomb(int megabytes) {
  z_stream stream{};
  deflateInit(&stream, 9);
  Bytes out(1 << 20);
  const auto deflateSome = [&](const Bytes& in, int flush) {
    Bytes produced;
    stream.next_in = const_cast<Bytef*>(in.data());
    stream.avail_in = static_cast<uInt>(in.size());
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, flush);
      produced.insert(produced.end(), out.data(),
                      out.data() + (out.size() - stream.avail_out));
    } while (stream.avail_out == 0);
    return produced;
  };
  Bytes data = deflateSome({0, 10, 20, 30}, Z_SYNC_FLUSH);
  const Bytes zeros(1 << 20, 0);
  Bytes first = deflateSome(zeros, Z_SYNC_FLUSH);
  const Bytes repeated = deflateSome(zeros, Z_SYNC_FLUSH);
  data.insert(data.end(), first.begin(), first.end());
  for (int n = 1; n < megabytes; ++n) {
    data.insert(data.end(), repeated.begin(), repeated.end());
  }
  const Bytes end = deflateSome({}, Z_FINISH);
  data.insert(data.end(), end.begin(), end.end());
  deflateEnd(&stream);
  return data;
}

TEST(DecompressionBombTest, TrailingZerosAreRefusedAtOnce) {
  TempDir dir;
  // 4 GiB of zeros behind one pixel, in about 4 MB of file.
  const std::string bomb =
      dir.Write("bomb.png", PngBytes(1, 1, ZeroBomb(4096)));
  const ProgramRun run = RunBenchmark({"--s", bomb, "--i", kOnce}, 60);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 5);
  EXPECT_EQ(LastLine(run.output),
            "Couldn't open screen file. GDI+ error. Code: 1.");
  EXPECT_LT(run.seconds, 10);  // over 18 s when every byte was inflated
  EXPECT_NE(run.errors.find("more image data than the rows need"),
            std::string::npos);
}

TEST(DecompressionBombTest, AGigabyteOfImageDataIsNotGathered) {
  TempDir dir;
  const std::string path = dir.Path("huge_idat.png");
  {
    // One IDAT chunk that claims 1 GiB, its bytes a hole in a sparse file.
    const Bytes head = PngBytes(1, 1, {}, std::uint32_t{1} << 30);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(head.data()),
               static_cast<std::streamsize>(head.size()));
    file.seekp((std::int64_t{1} << 30) +
               static_cast<std::int64_t>(head.size()) + 4);
    const char iend[] = {0,    0,    0,
                         0,    'I',  'E',
                         'N',  'D',  static_cast<char>(0xae),
                         0x42, 0x60, static_cast<char>(0x82)};
    file.write(iend, sizeof iend);
  }
  const ProgramRun run = RunBenchmark({"--s", path, "--i", kOnce}, 60);
  EXPECT_EQ(run.exitStatus, 5);
  EXPECT_LT(run.maxResidentKilobytes, 64 * 1024);
  EXPECT_LT(run.seconds, 10);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr long kHitTestKilobytes = 2048 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kHitTestKilobytes = 2048 * 1024;
#else
constexpr long kHitTestKilobytes = 900 * 1024;
#endif
#else
constexpr long kHitTestKilobytes = 900 * 1024;
#endif

TEST(HitMemoryTest, AScreenFullOfHitsEndsWithItsOwnStatus) {
  TempDir dir;
  // A 16384 x 4096 GIF screen of one colour, and a 2 x 1 pattern whose
  // compared pixel is that colour: every candidate, 67 million, is a hit.
  const std::string screen = dir.Write("screen.gif", OneColourScreenGif());
  // Corner (1, 2, 3), then the screen's colour.
  const Bytes patternPng = PngBytes(2, 1, Compressed({0, 1, 2, 3, 16, 32, 48}));
  const std::string pattern = dir.Write("pattern.png", patternPng);
  for (const char* engine : {"vector", "reference"}) {
    const ProgramRun run = RunBenchmark(
        {"--s", screen, "--i", pattern, "--a", "0", "--e", engine}, 120);
    EXPECT_EQ(run.exitStatus, 16) << engine << ": " << run.output;
    EXPECT_EQ(LastLine(run.output),
              "Search stopped. more than 16777216 hits, the most a search "
              "holds");
    // The screen (200 MB) and at most 16.8 million hits (270 MB) once,
    // with room for the pieces in flight, and for what AddressSanitizer
    // keeps of freed blocks.
    EXPECT_LT(run.maxResidentKilobytes, kHitTestKilobytes) << engine;
  }
}

}  // namespace
}  // namespace tarvex
