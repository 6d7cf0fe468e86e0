// Nothing the user has is destroyed: result files written whole or not at
// all, never over an input or through another user's link, with no
// temporary left, and names shown as they are safe to show.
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
using ::tarvex::testing::kDesktop;
using ::tarvex::testing::kExamples;
using ::tarvex::testing::kOnce;
using ::tarvex::testing::LastLine;
using ::tarvex::testing::Lines;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::RunBenchmark;
using ::tarvex::testing::TempDir;
using ::tarvex::testing::Temporaries;

// Starts the benchmark program as a child process, gives it result paths that are awkward or
// hostile, and judges it from outside by its exit status, its messages and the files on disk. The
// tables of cases write paths in a test's own folder as "@name", which the test body expands once
// its TempDir exists. Status 15 stands for an output that is also an input or another output, 13
// for a result that could not be written. Tests that need root or a kernel setting skip themselves
// where it is lacking.
struct OverlapCase {
  const char* name;
  std::vector<std::string> outputs;  // options, {} for the folder's files
  // True copies a JPEG to shot.jpg in place of the PNG at shot.png, so a case's outputs must name
  // the one that exists.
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
  // Read before the run and compared after it: a program that opened an output for writing before
  // refusing would have emptied the file by then.
  const Bytes screenBytes = ReadBytes(screen);
  const Bytes patternBytes = ReadBytes(pattern);
  if (GetParam().baseline != nullptr) {
    std::ofstream(dir.Path(GetParam().baseline)) << "{}\n";
  }
  std::vector<std::string> arguments = {"--s", screen, "--i", pattern};
  for (const std::string& word : GetParam().outputs) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // "@sub/../icon.png" becomes a path in the folder, while "--mark" or "2" passes as it is.
    arguments.push_back(word.rfind("@", 0) == 0 ? dir.Path(word.substr(1))
                                                : word);
  }
  const ProgramRun run = RunBenchmark(arguments);
  EXPECT_EQ(run.exitStatus, 15) << run.output;
  EXPECT_EQ(LastLine(run.output),
            "Output file would overwrite an input or another output.");
  // The text comes with the timing of a load, so its absence shows that the refusal came before
  // the first run.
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

// Spellings such as "./out.png" and "sub/../icon.png" would pass a plain comparison of strings. In
// JsonAndMarkOnOneFile the file does not exist yet, so it cannot be recognised by looking up an
// existing file either.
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

// Fills a tiny file system so that the write fails for a real lack of space, then checks that the
// result already there kept its content.
TEST(OutputFileTest, AnEarlierResultSurvivesAFailedWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small tmpfs";
  TempDir dir;
  const std::string mountPoint = dir.Path("small");
  std::filesystem::create_directory(mountPoint);
  if (mount("tarvex-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  // Declared after dir and so destroyed before it, also when an assertion returns early. The
  // stream that reads the result below is declared later still and closes first, as an open file
  // would keep the file system busy.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } const unmount{mountPoint};
  // Written before the filler, which leaves no room for it. The braces on the next line end the
  // stream, so the text is on the file system by then.
  const std::string result = mountPoint + "/r.json";
  { std::ofstream(result) << "{\"good\": true}\n"; }
  {
    // Fill what is left of the file system.
    std::ofstream filler(mountPoint + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // The condition does the work and ends when the stream fails. With 4 KiB pages the 64 KiB hold
    // 16; the earlier result takes one, so at most 15 blocks fit.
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

TEST(OutputFileTest, RunsWritingOneFileAtOnceLeaveAWholeDocument) {
  TempDir dir;
  const std::string result = dir.Path("r.json");
  // The single quotes keep a path with spaces one word for the shell; a path that itself holds a
  // single quote would end them early.
  const std::string command = "'" + BenchmarkExecutable() + "' --s '" +
                              kDesktop + "' --i '" + kOnce +
                              "' --n 2 --json '" + result + "' >/dev/null";
  for (int pair = 0; pair < 10; ++pair) {
    // Both runs go to the background, and wait without operands returns 0 whatever they returned.
    // The parse and the hit count below are what judge the runs.
    const ProgramRun run = ::tarvex::testing::RunProgram(
        "/bin/sh", {"-c", command + " & " + command + " & wait"});
    EXPECT_EQ(run.exitStatus, 0) << run.errors;
    std::ifstream file(result);
    // The last argument turns exceptions off: a torn document gives a discarded value, which the
    // next line reports with the number of the pair.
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
  // Expected word for word twice, at the end of the program's last output line and in its one
  // error line.
  std::string reason;
};

class UnwritableOutputTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableOutputTest, KnownBeforeTheFirstRun) {
  TempDir dir;
  const UnwritableCase& c = GetParam();
  const std::string fifo = dir.Path("fifo.png");
  // Opening a FIFO for writing normally blocks until someone reads it, and nobody reads this one,
  // so a program that simply opened it would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.Path("folder.png"));
  const std::string path =
      c.path.rfind("@", 0) == 0 ? dir.Path(c.path.substr(1)) : c.path;
  // The limit of 20 seconds turns such a hang into a failure, which the next line checks first,
  // before the status and the messages.
  const ProgramRun run = RunBenchmark(
      {"--s", kDesktop, "--i", kOnce, "--n", "200", c.option, path}, 20);
  ASSERT_FALSE(run.timedOut) << c.name;
  EXPECT_EQ(run.exitStatus, 13);
  const std::string what = c.option == "--json" ? "JSON" : "mark";
  EXPECT_EQ(LastLine(run.output),
            "Couldn't write the " + what + " file. " + c.reason);
  // Refused before the first run, so no load was timed.
  EXPECT_EQ(run.output.find("load time"), std::string::npos);
  // Compared whole, not searched, so a second line from a library would fail the test too.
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
  // The type is spelled out because the list holds C strings: with auto, the comparisons with ==
  // below would compare addresses, not text.
  for (const std::string option : {"--json", "--mark"}) {
    // /dev/full takes no byte; the mark's name needs an extension, so it
    // goes through a link.
    TempDir dir;
    std::string path = "/dev/full";
    if (option == "--mark") {
      path = dir.Path("full.png");
      std::filesystem::create_symlink("/dev/full", path);
    }
    // The device opens without complaint and refuses only the bytes, so here the failure comes
    // from writing, not from opening the path.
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
    // Where the file cannot be read, before_ stays empty; the constructor then changes nothing and
    // On() is false.
    std::ifstream("/proc/sys/fs/protected_symlinks") >> before_;
    if (before_ != "0") return;
    std::ofstream set("/proc/sys/fs/protected_symlinks");
    // The flush sends the "1" to the kernel here, so a refusal shows in the stream's state. Left
    // in the buffer, it would fail only after changed_ had been set.
    changed_ = static_cast<bool>(set << "1" << std::flush);
  }
  ~ProtectedSymlinks() {
    // Puts the old value back only where this object replaced it, so a system that had the setting
    // on is left alone.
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
  // Named, so that it lives to the end of the test: a temporary would restore the setting before
  // the program runs.
  const ProtectedSymlinks protection;
  if (!protection.On()) GTEST_SKIP() << "fs.protected_symlinks cannot be set";
  TempDir dir;
  const std::string shared = dir.Path("shared");
  std::filesystem::create_directory(shared);
  // The kernel's rule applies in folders that are both sticky and writable by all. A separate
  // chmod is needed because the umask can take bits from a new folder's mode.
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir.Path("victim.txt");
  { std::ofstream(victim) << "precious\n"; }
  const std::string link = shared + "/result.json";
  std::filesystem::create_symlink(victim, link);
  // Changes the owner of the link itself, where chown would follow it and give away the victim.
  // The kernel's rule needs an owner that is neither the follower nor the folder's owner, both
  // root here.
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
  // The mask is set in a shell of its own, so that of the test process does not change.
  const ProgramRun run = ::tarvex::testing::RunProgram(
      "/bin/sh",
      {"-c", "umask 027; '" + BenchmarkExecutable() + "' --s '" + kDesktop +
                 "' --i '" + kOnce + "' --json '" + result + "' >/dev/null"});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  struct stat status {};
  ASSERT_EQ(stat(result.c_str(), &status), 0);
  // A new file asks for 0666, and the mask 027 takes away group write and all rights of others:
  // 0640. A file from mkstemp, which starts at 0600, would fail here unless its mode were widened.
  EXPECT_EQ(status.st_mode & 0777, 0640u);
}

TEST(OutputFileTest, AFileSizeLimitIsAFailedWrite) {
  TempDir dir;
  // Writing past the limit raises SIGXFSZ, which ends a process by default; only one that ignores
  // or handles it sees the write fail with "File too large". Status 13 therefore also shows that
  // the program outlived the signal.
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
  // The limit holds for each file by itself, so the CSV fits while the JSON does not, and no
  // cut-off JSON may appear under the final name.
  EXPECT_FALSE(std::filesystem::exists(dir.Path("r.json")));
  EXPECT_EQ(Temporaries(dir.path()), std::vector<std::string>{});
}

TEST(OutputFileTest, TemporariesOfKilledRunsAreRemovedByTheNext) {
  TempDir dir;
  // A process that has ended: its identifier names no process now.
  const ProgramRun ended = ::tarvex::testing::RunProgram(
      "/bin/sh", {"-c", "sh -c 'echo $$' </dev/null"});
  // at() throws when the shell printed nothing, rather than letting a name without a process
  // number into the test.
  const std::string deadPid = Lines(ended.output).at(0);
  const std::string stale = ".r.json.tmp-" + deadPid + "-a1b2c3";
  // The parent of the test process is still running, so its number makes this file look like one
  // that another run is writing now.
  const std::string live =
      ".r.json.tmp-" + std::to_string(getppid()) + "-d4e5f6";
  // Carries no process number, so nothing tells whether its writer has ended: it must be reported
  // but left in place.
  const std::string unnamed = ".r.json.tmp-q7r8s9";
  for (const std::string& name : {stale, live, unnamed}) {
    std::ofstream(dir.Path(name)) << "{\"half";
  }
  const ProgramRun run = RunBenchmark(
      {"--s", kDesktop, "--i", kOnce, "--json", dir.Path("r.json")});
  ASSERT_EQ(run.exitStatus, 0) << run.errors;
  // Three were planted and the stale one is gone, which leaves two; a temporary left by this run
  // itself would make three.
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

TEST(OutputFileTest, NamesThatWouldActOnATerminalAreShownEscaped) {
  TempDir dir;
  // The newline would split a message in two, the escape sequence would turn a terminal's text
  // red, and the byte 0xff never occurs in valid UTF-8.
  const std::string name = "a\nb\x1b[31m\xff.png";
  const std::string screen = dir.Write(name, ReadBytes(kDesktop));
  const std::string result = dir.Path("r.json");
  const ProgramRun first =
      RunBenchmark({"--s", screen, "--i", kOnce, "--n", "2", "--json", result});
  ASSERT_EQ(first.exitStatus, 0) << first.errors;
  std::ifstream file(result);
  const nlohmann::json document = nlohmann::json::parse(file);
  std::string bytes;
  // JSON text is UTF-8 and cannot hold this path as it is, so the report also lists its bytes as
  // numbers. Joined again they must give the exact path: 255 becomes the byte 0xff.
  for (const nlohmann::json& byte : document["settings"]["screenBytes"]) {
    bytes += static_cast<char>(byte.get<int>());
  }
  EXPECT_EQ(bytes, screen);
  // The pattern's path is plain text, so it needs no list of bytes.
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
  // Raw newlines are not searched for, since these texts have line ends of their own; the escaped
  // names expected below cover that character.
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
