// Nothing the user has is destroyed, and nothing the input asks for takes
// unbounded work or memory: outputs that never overwrite inputs, result
// files written whole or not at all, bounded run counts, hits and threads.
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

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Lines;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::TempDir;
using Bytes = std::vector<unsigned char>;

const std::string kExamples = TARVEX_EXAMPLES;
const std::string kDesktop = kExamples + "/desktop.png";
const std::string kOnce = kExamples + "/pattern_once.png";

ProgramRun RunBenchmark(const std::vector<std::string>& arguments,
                        double timeoutSeconds = 60) {
  return ::tarvex::testing::RunProgram(BenchmarkExecutable(), arguments, {}, {},
                                       timeoutSeconds);
}

std::string LastLine(const std::string& text) {
  const std::vector<std::string> lines = Lines(text);
  return lines.empty() ? "" : lines.back();
}

// Files of `folder` whose names start with '.': the temporaries.
std::vector<std::string> Temporaries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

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

struct OverlapCase {
  const char* name;
  std::vector<std::string> outputs;  // options, {} for the folder's files
  bool jpegScreen = false;
  const char* baseline = nullptr;  // a --compare file made in the folder
};

class OverlapTest : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(OverlapTest, OutputOverAnInputIsRefusedBeforeAnyWork) {
  TempDir dir;
  const std::string screen =
      dir.Path(GetParam().jpegScreen ? "shot.jpg" : "shot.png");
  const std::string pattern = dir.Path("icon.png");
  std::filesystem::copy_file(
      GetParam().jpegScreen
          ? std::string(TARVEX_TEST_DATA) + "/formats/color.jpg"
          : kDesktop,
      screen);
  std::filesystem::copy_file(kOnce, pattern);
  std::filesystem::create_directory(dir.Path("sub"));
  const Bytes screenBytes = ReadBytes(screen);
  const Bytes patternBytes = ReadBytes(pattern);
  if (GetParam().baseline != nullptr) {
    std::ofstream(dir.Path(GetParam().baseline)) << "{}\n";
  }
  std::vector<std::string> arguments = {"--s", screen, "--i", pattern};
  for (const std::string& word : GetParam().outputs) {
    arguments.push_back(word.rfind("@", 0) == 0 ? dir.Path(word.substr(1))
                                                : word);
  }
  const ProgramRun run = RunBenchmark(arguments);
  EXPECT_EQ(run.exitStatus, 15) << run.output;
  EXPECT_EQ(LastLine(run.output),
            "Output file would overwrite an input or another output.");
  EXPECT_EQ(run.output.find("load time"), std::string::npos);
  EXPECT_NE(run.errors.find("is the same file as"), std::string::npos)
      << run.errors;
  EXPECT_EQ(Lines(run.errors).size(), 1u) << run.errors;
  EXPECT_EQ(ReadBytes(screen), screenBytes);
  EXPECT_EQ(ReadBytes(pattern), patternBytes);
  if (GetParam().baseline != nullptr) {
    EXPECT_EQ(ReadBytes(dir.Path(GetParam().baseline)),
              (Bytes{'{', '}', '\n'}));
  }
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlapTest,
    ::testing::Values(
        OverlapCase{"JsonOverScreen", {"--json", "@shot.png"}},
        OverlapCase{"MarkOverPattern", {"--mark", "@icon.png"}},
        OverlapCase{"MarkOverItsOwnJpegScreen", {"--mark", "@shot.jpg"}, true},
        OverlapCase{"JsonAndMarkOnOneFile",
                    {"--json", "@out.png", "--mark", "@./out.png"}},
        OverlapCase{"ThroughAnotherPath", {"--mark", "@sub/../icon.png"}},
        OverlapCase{"JsonOverTheBaselineItIsComparedWith",
                    {"--n", "2", "--compare", "@base.json", "--json",
                     "@sub/../base.json"},
                    false,
                    "base.json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFileTest, AnEarlierResultSurvivesAFailedWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const std::string mountPoint = dir.Path("small");
  std::filesystem::create_directory(mountPoint);
  if (mount("tarvex-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } const unmount{mountPoint};
  const std::string result = mountPoint + "/r.json";
  { std::ofstream(result) << "{\"good\": true}\n"; }
  {
    // Fill what is left of the file system.
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
  }
  const ProgramRun run = RunBenchmark(
      {"--s", kDesktop, "--i", kOnce, "--n", "3", "--json", result});
  EXPECT_EQ(run.exitStatus, 13) << run.output;
  EXPECT_EQ(LastLine(run.output),
            "Couldn't write the JSON file. No space left on device");
  std::ifstream earlier(result);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}),
            "{\"good\": true}\n");
  EXPECT_EQ(Temporaries(mountPoint), std::vector<std::string>{});
}

TEST(InterruptTest, AStopAfterTheCurrentRunReportsWhatWasMeasured) {
  TempDir dir;
  const std::string result = dir.Path("r.json");
  { std::ofstream(result) << "{\"good\": true}\n"; }
  // timeout sends SIGTERM five seconds into runs that would take hours,
  // time enough for the program to start its runs on two busy processors.
  // In the foreground it signals the program alone: otherwise it signals
  // the program and then its whole process group, and a second SIGTERM
  // delivered apart from the first ends the program at once, as it should.
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(),
      {"--s", kDesktop, "--i", kOnce, "--n", "100000", "--json", result},
      {"timeout", "--foreground", "--preserve-status", "-s", "TERM", "5"});
  EXPECT_EQ(run.exitStatus, 143) << run.errors;
  EXPECT_NE(run.output.find("Statistics of "), std::string::npos);
  EXPECT_NE(run.errors.find("stopped by signal 15 after "), std::string::npos)
      << run.errors;
  std::ifstream file(result);
  const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
  ASSERT_FALSE(document.is_discarded());
  EXPECT_TRUE(document["interrupted"].get<bool>());
  const std::size_t samples = document["engines"][0]["samples"].size();
  EXPECT_GE(samples, 1u);
  EXPECT_LT(samples, 100000u);
  EXPECT_EQ(document["engines"][0]["statistics"]["timedRuns"], samples);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(OutputFileTest, RunsWritingOneFileAtOnceLeaveAWholeDocument) {
  TempDir dir;
  const std::string result = dir.Path("r.json");
  const std::string command = "'" + BenchmarkExecutable() + "' --s '" +
                              kDesktop + "' --i '" + kOnce +
                              "' --n 2 --json '" + result + "' >/dev/null";
  for (int pair = 0; pair < 10; ++pair) {
    const ProgramRun run = ::tarvex::testing::RunProgram(
        "/bin/sh", {"-c", command + " & " + command + " & wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    std::ifstream file(result);
    const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << "pair " << pair;
    EXPECT_EQ(document["hitCount"], 5);
  }
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

struct UnwritableCase {
  const char* name;
  std::string option;
  std::string path;  // "@name" inside a fresh folder
  std::string reason;
};

class UnwritableOutputTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableOutputTest, KnownBeforeTheFirstRun) {
  TempDir dir;
  const UnwritableCase& c = GetParam();
  const std::string fifo = dir.Path("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path("folder.png"));
  const std::string path =
      c.path.rfind("@", 0) == 0 ? dir.Path(c.path.substr(1)) : c.path;
  const ProgramRun run = RunBenchmark(
      {"--s", kDesktop, "--i", kOnce, "--n", "200", c.option, path}, 20);
  ASSERT_FALSE(run.timedOut) << c.name;
  EXPECT_EQ(run.exitStatus, 13);
  const std::string what = c.option == "--json" ? "JSON" : "mark";
  EXPECT_EQ(LastLine(run.output),
            "Couldn't write the " + what + " file. " + c.reason);
  // Refused before the first run, so no load was timed.
  EXPECT_EQ(run.output.find("load time"), std::string::npos);
  EXPECT_EQ(run.errors, "cannot write \"" + path + "\": " + c.reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutputTest,
    ::testing::Values(
        UnwritableCase{"MissingFolder", "--json", "/nonexistent/folder/x.json",
                       "No such file or directory"},
        UnwritableCase{"JsonFifo", "--json", "@fifo.png",
                       "Is a FIFO or a socket, not a regular file"},
        UnwritableCase{"MarkFifo", "--mark", "@fifo.png",
                       "Is a FIFO or a socket, not a regular file"},
        UnwritableCase{"Folder", "--mark", "@folder.png", "Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputFileTest, AFullDeviceIsReportedByTheProgramAlone) {
  for (const std::string option : {"--json", "--mark"}) {
    // /dev/full takes no byte; the mark's name needs an extension, so it
    // goes through a link.
    TempDir dir;
    std::string path = "/dev/full";
    if (option == "--mark") {
      path = dir.Path("full.png");
      std::filesystem::create_symlink("/dev/full", path);
    }
    const ProgramRun run =
        RunBenchmark({"--s", kDesktop, "--i", kOnce, option, path});
    EXPECT_EQ(run.exitStatus, 13) << option;
    EXPECT_EQ(LastLine(run.output), std::string("Couldn't write the ") +
                                        (option == "--json" ? "JSON" : "mark") +
                                        " file. No space left on device");
    // One line, the program's own: no library prints its own.
    EXPECT_EQ(run.errors,
              "cannot write \"" + path + "\": No space left on device\n");
  }
}

// The kernel's fs.protected_symlinks set for the object's life, where it
// was not and may be: stock systems set it, some test machines do not.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() {
    std::ifstream("/proc/sys/fs/protected_symlinks") >> before_;
    if (before_ != "0") return;
    std::ofstream set("/proc/sys/fs/protected_symlinks");
    changed_ = static_cast<bool>(set << "1" << std::flush);
  }
  ~ProtectedSymlinks() {
    if (changed_) std::ofstream("/proc/sys/fs/protected_symlinks") << before_;
  }
  bool On() const { return before_ == "1" || before_ == "2" || changed_; }

 private:
  std::string before_;
  bool changed_ = false;
};

// Another user's link to a file, planted where the result is to go in a
// folder open to all: the kernel refuses to follow it for root, and so must
// the program, which once resolved the link itself and replaced the file it
// pointed to.
TEST(OutputFileTest, AnotherUsersLinkInAStickyFolderIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make another user's link";
  const ProtectedSymlinks protection;
  if (!protection.On()) GTEST_SKIP() << "fs.protected_symlinks cannot be set";
  TempDir dir;
  const std::string shared = dir.Path("shared");
  std::filesystem::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir.Path("victim.txt");
  { std::ofstream(victim) << "precious\n"; }
  const std::string link = shared + "/result.json";
  std::filesystem::create_symlink(victim, link);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const ProgramRun run =
      RunBenchmark({"--s", kDesktop, "--i", kOnce, "--json", link});
  EXPECT_EQ(run.exitStatus, 13) << run.output;
  EXPECT_EQ(run.errors, "cannot write \"" + link + "\": Permission denied\n");
  EXPECT_EQ(ReadBytes(victim),
            (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'}));
}

TEST(OutputFileTest, ModeOfANewFileFollowsTheUmask) {
  TempDir dir;
  const std::string result = dir.Path("r.json");
  const ProgramRun run = ::tarvex::testing::RunProgram(
      "/bin/sh",
      {"-c", "umask 027; '" + BenchmarkExecutable() + "' --s '" + kDesktop +
                 "' --i '" + kOnce + "' --json '" + result + "' >/dev/null"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  struct stat status {};
  ASSERT_EQ(stat(result.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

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

// The bytes of a width x height 8-bit RGB PNG whose image data is
// `zlibData`, in IDAT chunks of at most 1 MiB; `claimedData`, when not 0,
// makes one IDAT chunk that claims that many bytes and holds none.
Bytes PngBytes(std::uint32_t width, std::uint32_t height, const Bytes& zlibData,
               std::uint32_t claimedData = 0) {
  Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto put32 = [&file](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      file.push_back(static_cast<unsigned char>(value >> shift));
    }
  };
  const auto chunk = [&](const char* type, const unsigned char* bytes,
                         std::size_t length) {
    put32(static_cast<std::uint32_t>(length));
    const std::size_t start = file.size();
    file.insert(file.end(), type, type + 4);
    file.insert(file.end(), bytes, bytes + length);
    put32(static_cast<std::uint32_t>(
        crc32(0, file.data() + start, static_cast<uInt>(file.size() - start))));
  };
  Bytes header;
  for (const std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      header.push_back(static_cast<unsigned char>(value >> shift));
    }
  }
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header.data(), header.size());
  if (claimedData != 0) {
    put32(claimedData);
    file.insert(file.end(), {'I', 'D', 'A', 'T'});
    return file;
  }
  for (std::size_t at = 0; at < zlibData.size(); at += 1 << 20) {
    chunk("IDAT", zlibData.data() + at,
          std::min<std::size_t>(1 << 20, zlibData.size() - at));
  }
  chunk("IEND", nullptr, 0);
  return file;
}

Bytes Compressed(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  out.resize(size);
  return out;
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

// A 35-byte GIF: a 16384 x 4096 logical screen of the background colour
// (16, 32, 48) with one 1 x 1 frame.
Bytes OneColourScreenGif() {
  return {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x40, 0x00, 0x10, 0x80, 0,
          0,   16,  32,  48,  200, 100, 50,   0x2c, 0,    0,    0,    0,
          1,   0,   1,   0,   0,   2,   2,    0x44, 0x01, 0,    0x3b};
}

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

TEST(ProgressTest, ClearedBeforeTheStatistics) {
  // script(1) runs the program on a terminal, where progress is shown once
  // the runs take more than a second; standard output and error meet there.
  // --n auto runs until a second of searching at least, however fast the
  // build and the machine (the plain scan, so that the cap of 1000 runs
  // never comes first).
  const std::string command = "'" + BenchmarkExecutable() + "' --s '" +
                              kDesktop + "' --i '" + kOnce +
                              "' --e reference --n auto";
  const ProgramRun run = ::tarvex::testing::RunProgram(
      "/usr/bin/script", {"-qec", command, "/dev/null"}, {}, {}, 600);
  if (run.exitStatus == 127) GTEST_SKIP() << "no script(1)";
  ASSERT_EQ(run.exitStatus, 0) << run.output;
  const std::string& screen = run.output;
  const std::size_t progress = screen.rfind("\rrun ");
  ASSERT_NE(progress, std::string::npos) << "no progress shown";
  const std::size_t cleared = screen.find("\r\033[K", progress);
  const std::size_t statistics = screen.find("Statistics of ");
  ASSERT_NE(cleared, std::string::npos);
  ASSERT_NE(statistics, std::string::npos);
  EXPECT_LT(cleared, statistics);
  // Between them only warnings, and the empty line that opens the
  // statistics.
  std::string between;
  for (const std::string& line :
       Lines(screen.substr(cleared + 4, statistics - cleared - 4))) {
    if (line.rfind("warning: ", 0) != 0) between += line + "\n";
  }
  std::erase(between, '\r');
  EXPECT_EQ(between, "\n");
}

TEST(InterruptTest, ASecondSignalEndsAtOnceAndLeavesTheEarlierResult) {
  TempDir dir;
  // A 16384 x 4096 screen of one colour and a 2 x 600 pattern whose last row
  // fails: the plain scan compares up to 600 pixels at every candidate
  // (accepting only those near the bottom edge, where that row is clipped),
  // seconds a run, so both signals come during the first.
  const std::string screen = dir.Write("screen.gif", OneColourScreenGif());
  Bytes rows;
  for (int y = 0; y < 600; ++y) {
    rows.insert(rows.end(), {0, 1, 2, 3});
    if (y < 599) {
      rows.insert(rows.end(), {16, 32, 48});
    } else {
      rows.insert(rows.end(), {90, 90, 90});
    }
  }
  const std::string pattern =
      dir.Write("pattern.png", PngBytes(2, 600, Compressed(rows)));
  const std::string result = dir.Path("r.json");
  { std::ofstream(result) << "{\"good\": true}\n"; }
  const std::string command =
      "'" + BenchmarkExecutable() + "' --s '" + screen + "' --i '" + pattern +
      "' --a 100 --e reference --n 1000 --json '" + result +
      "' >/dev/null 2>&1 & pid=$!; sleep 1.5; kill -TERM $pid; sleep 0.3; "
      "kill -TERM $pid; wait $pid";
  const ProgramRun run =
      ::tarvex::testing::RunProgram("/bin/sh", {"-c", command}, {}, {}, 300);
  EXPECT_EQ(run.exitStatus, 143);
  std::ifstream earlier(result);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}),
            "{\"good\": true}\n");
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(InterruptTest, AClosedPipeLeavesNoTemporary) {
  TempDir dir;
  const std::string command = "'" + BenchmarkExecutable() + "' --s '" +
                              kDesktop + "' --i '" + kOnce +
                              "' --sr --n 3 --json '" + dir.Path("x.json") +
                              "' --csv '" + dir.Path("x.csv") + "' --mark '" +
                              dir.Path("m.png") + "' 2>/dev/null | head -1";
  const ProgramRun run =
      ::tarvex::testing::RunProgram("/bin/sh", {"-c", command});
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(OutputFileTest, AFileSizeLimitIsAFailedWrite) {
  TempDir dir;
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(),
      {"--s", kDesktop, "--i", kOnce, "--n", "3", "--json", dir.Path("r.json"),
       "--csv", dir.Path("r.csv"), "--mark", dir.Path("m.png")},
      {"prlimit", "--fsize=4096"});
  EXPECT_EQ(run.exitStatus, 13) << run.output << run.errors;
  EXPECT_NE(run.output.find("File too large"), std::string::npos) << run.output;
  // The small CSV is written all the same, whole.
  std::ifstream csv(dir.Path("r.csv"));
  EXPECT_EQ(Lines(std::string(std::istreambuf_iterator<char>(csv), {})).size(),
            4u);
  EXPECT_FALSE(std::filesystem::exists(dir.Path("r.json")));
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(OutputFileTest, TemporariesOfKilledRunsAreRemovedByTheNext) {
  TempDir dir;
  // A process that has ended: its identifier names no process now.
  const ProgramRun ended = ::tarvex::testing::RunProgram(
      "/bin/sh", {"-c", "sh -c 'echo $$' </dev/null"});
  const std::string deadPid = Lines(ended.output).at(0);
  const std::string stale = ".r.json.tmp-" + deadPid + "-a1b2c3";
  const std::string live =
      ".r.json.tmp-" + std::to_string(getppid()) + "-d4e5f6";
  const std::string unnamed = ".r.json.tmp-q7r8s9";
  for (const std::string& name : {stale, live, unnamed}) {
    std::ofstream(dir.Path(name)) << "{\"half";
  }
  const ProgramRun run = RunBenchmark(
      {"--s", kDesktop, "--i", kOnce, "--json", dir.Path("r.json")});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_EQ(Temporaries(dir.path()).size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(dir.Path(stale)));
  EXPECT_TRUE(std::filesystem::exists(dir.Path(live)));
  EXPECT_TRUE(std::filesystem::exists(dir.Path(unnamed)));
  EXPECT_NE(run.errors.find("removed the temporary \"" + dir.Path(stale) +
                            "\" that a killed run left behind"),
            std::string::npos)
      << run.errors;
  EXPECT_NE(run.errors.find("a temporary of an earlier run is left: \"" +
                            dir.Path(unnamed) + "\""),
            std::string::npos)
      << run.errors;
}

// Starts the benchmark with `arguments`, its standard output on a pipe whose
// reading end `output` returns; returns its process.
pid_t StartBenchmark(const std::vector<std::string>& arguments, int& output) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> words = {BenchmarkExecutable()};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeEnds[1]);
  if (spawned != 0) throw std::runtime_error("cannot start the benchmark");
  output = pipeEnds[0];
  return pid;
}

// Signals whose default action ends the program, each sent while repeated
// runs write their result files: the program ends by the signal and leaves
// no temporary behind.
TEST(InterruptTest, EverySignalThatEndsTheProgramRemovesItsTemporaries) {
  for (const int signal : {SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM,
                           SIGXCPU, SIGVTALRM}) {
    TempDir dir;
    int output = -1;
    const pid_t pid = StartBenchmark(
        {"--s", kDesktop, "--i", kOnce, "--n", "100000", "--json",
         dir.Path("r.json"), "--csv", dir.Path("r.csv")},
        output);
    while (Temporaries(dir.path()).size() < 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, signal);
    char buffer[4096];
    while (read(output, buffer, sizeof buffer) > 0) {
    }
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
        << strsignal(signal) << ": status " << status;
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{})
        << strsignal(signal);
  }
}

TEST(InterruptTest, ASignalAfterTheRunsKeepsThemAndTheFileSaysSo) {
  // The signal comes once the report is printed, while the statistics, the
  // machine's description and the file are made: the run is kept, and the
  // file and the status agree on whether the signal came before the file
  // was written.
  int interrupted = 0;
  for (int trial = 0; trial < 20; ++trial) {
    TempDir dir;
    const std::string result = dir.Path("r.json");
    int output = -1;
    const pid_t pid = StartBenchmark(
        {"--s", kDesktop, "--i", kOnce, "--json", result}, output);
    std::string text;
    char buffer[4096];
    while (text.find("Total time elapsed") == std::string::npos) {
      const ssize_t got = read(output, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    kill(pid, SIGINT);
    while (read(output, buffer, sizeof buffer) > 0) {
    }
    close(output);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status))
        << "trial " << trial << ": ended by signal " << WTERMSIG(status)
        << ", the finished run lost";
    std::ifstream file(result);
    const nlohmann::json document = nlohmann::json::parse(file, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << "trial " << trial;
    const bool saysInterrupted = document["interrupted"].get<bool>();
    EXPECT_EQ(WEXITSTATUS(status), saysInterrupted ? 130 : 0)
        << "trial " << trial;
    interrupted += saysInterrupted;
    EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
  }
  RecordProperty("interrupted", interrupted);
}

TEST(OutputFileTest, NamesThatWouldActOnATerminalAreShownEscaped) {
  TempDir dir;
  const std::string name = "a\nb\x1b[31m\xff.png";
  const std::string screen = dir.Write(name, ReadBytes(kDesktop));
  const std::string result = dir.Path("r.json");
  const ProgramRun first =
      RunBenchmark({"--s", screen, "--i", kOnce, "--n", "2", "--json", result});
  ASSERT_EQ(first.exitStatus, 0) << first.errors;
  std::ifstream file(result);
  const nlohmann::json document = nlohmann::json::parse(file);
  std::string bytes;
  for (const nlohmann::json& byte : document["settings"]["screenBytes"]) {
    bytes += static_cast<char>(byte.get<int>());
  }
  EXPECT_EQ(bytes, screen);
  EXPECT_FALSE(document["settings"].contains("patternBytes"));

  // The same name as a missing image, a baseline and an output, in every
  // message and the Markdown heading.
  const std::string baseline = dir.Path(name + ".json");
  std::filesystem::copy_file(result, baseline);
  const std::string markdown = dir.Path("r.md");
  const ProgramRun second = RunBenchmark(
      {"--s", screen, "--i", kOnce, "--n", "2", "--compare", baseline,
       "--markdown", markdown, "--json", dir.Path(name + ".out.json")});
  ASSERT_EQ(second.exitStatus, 0) << second.errors;
  const ProgramRun missing =
      RunBenchmark({"--s", dir.Path(name + ".gone"), "--i", kOnce});
  EXPECT_EQ(missing.exitStatus, 5);
  std::ifstream heading(markdown);
  const std::string written(std::istreambuf_iterator<char>(heading), {});
  for (const std::string& shown : {second.output, second.errors, missing.output,
                                   missing.errors, written}) {
    EXPECT_EQ(shown.find('\x1b'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\xff'), std::string::npos) << shown;
  }
  EXPECT_NE(missing.errors.find("a\\nb\\x1b[31m\\xff.png.gone"),
            std::string::npos)
      << missing.errors;
  EXPECT_NE(written.find("a\\nb\\x1b[31m\\xff.png.json"), std::string::npos)
      << written;
}

}  // namespace
}  // namespace tarvex
