// The live capture: the conversion of the display's pixel layouts, and the
// program against real virtual X servers (Xvfb): a known picture on the
// root window is captured, found where it was painted, saved as the same
// pixels, and displays the capture cannot read get their statuses.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "imaging/image_loader.h"
#include "imaging/image_writers.h"
#include "imaging/screen_capture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace tarvex {
namespace {

using ::tarvex::testing::RunProgram;
using ::tarvex::testing::TempDir;
using ::tarvex::testing::XvfbServer;
using json = nlohmann::json;

TEST(CapturedPixelsTest, BothByteOrdersAndDepthsGiveBgr) {
  // Rows of 1, 2, 9 and 37 pixels (the conversion takes four at a time and
  // the rest one by one), pixel x being red 3x, green 3x + 1, blue 3x + 2,
  // and an unused byte 0xEE.
  for (const int width : {1, 2, 9, 37}) {
    for (const int depth : {24, 32}) {
      for (const bool mostFirst : {false, true}) {
        std::vector<std::uint8_t> pixels;
        std::vector<std::uint8_t> want;
        for (int x = 0; x < width; ++x) {
          // The largest channel value is 3 * 36 + 2 = 110, so nothing wraps in a byte and no
          // channel can equal the unused 0xEE. A conversion that picks up the wrong byte of a
          // pixel therefore shows in the comparison.
          const auto red = static_cast<std::uint8_t>(3 * x);
          const auto green = static_cast<std::uint8_t>(3 * x + 1);
          const auto blue = static_cast<std::uint8_t>(3 * x + 2);
          const std::vector<std::uint8_t> pixel =
              mostFirst ? std::vector<std::uint8_t>{0xEE, red, green, blue}
                        : std::vector<std::uint8_t>{blue, green, red, 0xEE};
          pixels.insert(pixels.end(), pixel.begin(), pixel.end());
          want.insert(want.end(), {blue, green, red});
        }
        // The masks are the same for both byte orders because they apply to the 32-bit pixel
        // value. Only the last field tells in which order that value's bytes lie in memory.
        const CapturedPixelFormat format{depth,  32,   0xFF0000,
                                         0xFF00, 0xFF, mostFirst};
        EXPECT_EQ(UnsupportedFormatReason(format), "");
        ImageDescriptor image = MakeImageDescriptor(width, 2);
        // Two rows, the second from the same bytes.
        std::vector<std::uint8_t> rows = pixels;
        rows.insert(rows.end(), pixels.begin(), pixels.end());
        // The second argument is the distance in bytes between source rows, here 4 * width with no
        // padding, so row 1 starts right behind row 0.
        ConvertCapturedRows(rows.data(), pixels.size(), format, image);
        for (int y = 0; y < 2; ++y) {
          // Only the 3 * width colour bytes of a row are compared; whatever padding the image
          // keeps behind them is left out.
          const std::vector<std::uint8_t> have(image.Pixel(0, y),
                                               image.Pixel(0, y) + 3 * width);
          EXPECT_EQ(have, want) << width << " pixels, depth " << depth
                                << (mostFirst ? ", MSB" : ", LSB");
        }
      }
    }
  }
}

TEST(CapturedPixelsTest, OtherLayoutsAreRefusedWithTheirReason) {
  struct Case {
    CapturedPixelFormat format;
    const char* reason;
  };
  // Each case is expected to name its own obstacle. The last one has an accepted depth and pixel
  // size and differs only in having the red and blue masks exchanged. Reading such pixels as if
  // they were accepted would swap two colours without any error.
  for (const Case& c : {
           Case{{16, 16, 0xF800, 0x7E0, 0x1F, false}, "depth 16"},
           Case{{30, 32, 0x3FF00000, 0xFFC00, 0x3FF, false}, "depth 30"},
           Case{{24, 24, 0xFF0000, 0xFF00, 0xFF, false}, "24 bits"},
           Case{{24, 32, 0xFF, 0xFF00, 0xFF0000, false}, "colour masks"},
       }) {
    EXPECT_NE(UnsupportedFormatReason(c.format).find(c.reason),
              std::string::npos)
        << UnsupportedFormatReason(c.format);
  }
}

// A picture of little repetition, so that the pattern cut from it occurs
// once.
ImageDescriptor Picture(int width, int height, std::uint32_t seed) {
  // The same seed gives the same picture, so a test can compare a capture with it byte for byte.
  // Different seeds part at once: the first byte is 60 for seed 5 and 61 for seed 6.
  ImageDescriptor picture = MakeImageDescriptor(width, height);
  std::uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = picture.Pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        // The unsigned state wraps modulo 2^32 by design. The top byte is used because the low
        // bits of such a generator repeat quickly: with an odd factor and an odd increment, the
        // lowest bit merely alternates.
        state = state * 1664525u + 1013904223u;
        pixel[c] = static_cast<std::uint8_t>(state >> 24);
      }
    }
  }
  return picture;
}

// Copies pixel by pixel through Pixel(), so the two images may have different row lengths in
// memory. The rectangle must lie inside `from`, as nothing here clips it.
ImageDescriptor Cut(const ImageDescriptor& from, int x, int y, int width,
                    int height) {
  ImageDescriptor part = MakeImageDescriptor(width, height);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const std::uint8_t* pixel = from.Pixel(x + column, y + row);
      std::copy(pixel, pixel + 3, part.Pixel(column, row));
    }
  }
  return part;
}

// The sizes are compared first because the row loop reads as many rows and bytes from `b` as `a`
// has. Rows are compared over their 3 * width colour bytes, so images with different padding can
// still be equal.
bool SamePixels(const ImageDescriptor& a, const ImageDescriptor& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y) {
    if (!std::equal(a.Pixel(0, y), a.Pixel(0, y) + 3 * a.width, b.Pixel(0, y)))
      return false;
  }
  return true;
}

// Gives each test its own directory, a 320 x 200 picture and a pattern file cut from it at (kX,
// kY). The tests start their own servers, since they need different depths and extensions, and
// paint the picture where the hits matter.
class LiveCaptureTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 200;
  // The expected outputs in the tests spell this place out as 123 and 45, so a change here has to
  // be made there too. The 12 x 10 pattern must still fit into the picture from this corner.
  static constexpr int kX = 123, kY = 45;

  void SetUp() override {
    picture = Picture(kWidth, kHeight, 5);
    patternPath = dir.Path("pattern.png");
    WritePngFile(patternPath, Cut(picture, kX, kY, 12, 10));
  }

  TempDir dir;
  ImageDescriptor picture;
  std::string patternPath;
};

TEST_F(LiveCaptureTest, FindsThePaintedPatternAndSavesTheSamePixels) {
  // Through shared memory, and with plain GetImage requests where the
  // server has no MIT-SHM.
  for (const bool shared : {true, false}) {
    // A new server for each pass, because an extension can only be switched off when the server
    // starts. The pass without MIT-SHM makes the program fall back to GetImage, which the output
    // and the JSON report must both admit.
    XvfbServer server(kWidth, kHeight, 24,
                      shared
                          ? std::vector<std::string>{}
                          : std::vector<std::string>{"-extension", "MIT-SHM"});
    testing::RootPainter painter(server.Display());
    painter.Paint(picture);
    const std::string capture = dir.Path("capture.png");
    const std::string results = dir.Path("results.json");
    const auto live =
        RunProgram(testing::BenchmarkExecutable(),
                   {"--x11", server.Display(), "--i", patternPath, "--sr",
                    "--n", "3", "--save-capture", capture, "--json", results});
    ASSERT_EQ(live.exitStatus, 0) << live.output << live.errors;
    EXPECT_NE(live.output.find("Found: 1\nX: 123, Y: 45, accuracy: 100\n"),
              std::string::npos)
        << live.output;
    EXPECT_NE(live.output.find("Screen load is the capture of display " +
                               server.Display() + " (depth 24, " +
                               (shared ? "shared memory" : "GetImage") + ")"),
              std::string::npos)
        << live.output;
    EXPECT_NE(live.output.find("Every run found 1 hit."), std::string::npos);

    // PNG loses nothing, so the loaded file must equal the painted picture exactly. This checks
    // the capture itself, apart from the search: a wrong pixel outside the pattern would leave the
    // hit unchanged.
    EXPECT_TRUE(SamePixels(LoadImageDescriptor(capture), picture))
        << "the saved capture holds other pixels than the root window's";
    std::ifstream in(results);
    const json report = json::parse(in);
    EXPECT_EQ(report["screenSource"]["kind"], "x11 capture");
    EXPECT_EQ(report["screenSource"]["display"], server.Display());
    EXPECT_EQ(report["screenSource"]["depth"], 24);
    EXPECT_EQ(report["screenSource"]["sharedMemory"], shared);
    for (const json& sample : report["engines"][0]["samples"]) {
      EXPECT_EQ(sample["hitCount"], 1);
    }

    // The same pixels from the file give the same hits.
    const auto file = RunProgram(testing::BenchmarkExecutable(),
                                 {"--s", capture, "--i", patternPath, "--sr"});
    ASSERT_EQ(file.exitStatus, 0) << file.errors;
    EXPECT_NE(file.output.find("Found: 1\nX: 123, Y: 45, accuracy: 100\n"),
              std::string::npos);
  }
}

TEST_F(LiveCaptureTest, AScreenThatChangesIsReportedRunByRunNotRefused) {
  XvfbServer server(kWidth, kHeight, 24);
  const ImageDescriptor other = Picture(kWidth, kHeight, 6);
  testing::RootPainter painter(server.Display());
  painter.Paint(picture);
  // The root window flips between a picture with the pattern and one
  // without it while the runs capture it.
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    // Counting from 1 makes the first repaint the picture without the pattern, as the root window
    // already shows the other one. From here until the join only this thread uses the painter.
    for (int flip = 1; !done; ++flip) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      painter.Paint(flip % 2 ? other : picture);
    }
  });
  const std::string results = dir.Path("results.json");
  const auto run = RunProgram(testing::BenchmarkExecutable(),
                              {"--x11", server.Display(), "--i", patternPath,
                               "--n", "600", "--json", results});
  // The thread is stopped and joined before the first ASSERT. A failing ASSERT returns from the
  // test, and destroying a thread that is still joinable would terminate the whole test program.
  done = true;
  flipper.join();
  // Differing hits are a finding and no failure, so the program must still end with status 0.
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  std::ifstream in(results);
  const json report = json::parse(in);
  std::vector<int> counts;
  for (const json& sample : report["engines"][0]["samples"]) {
    counts.push_back(sample["hitCount"].get<int>());
    // Each run keeps its own hits' places.
    ASSERT_TRUE(sample.contains("hits")) << sample;
    EXPECT_EQ(sample["hits"].size(), sample["hitCount"].get<std::size_t>());
  }
  ASSERT_FALSE(counts.empty());
  // The counts differ when fewer than all of them equal the first: for 1, 0, 1 the value 1 occurs
  // twice among three counts.
  const bool differ = std::count(counts.begin(), counts.end(), counts[0]) !=
                      static_cast<long>(counts.size());
  // The messages checked below are only due if some runs saw the pattern and others did not.
  // Stopping here keeps a matter of timing apart from a fault in the report.
  ASSERT_TRUE(differ) << "the screen never changed during the runs";
  EXPECT_NE(run.output.find("Runs found different hits (the screen changed "
                            "between captures); standard error lists them "
                            "run by run."),
            std::string::npos)
      << run.output;
  // One line a run, with its count and places.
  EXPECT_NE(run.errors.find("\nrun 1: "), std::string::npos) << run.errors;
  // The colon after the number keeps "run 1: " from matching run 10 or run 100. Finding run 600 as
  // well shows that the list reaches the last run.
  EXPECT_NE(run.errors.find("\nrun 600: "), std::string::npos) << run.errors;
  EXPECT_NE(run.errors.find("1 hit at (123, 45)\n"), std::string::npos)
      << run.errors;
}

TEST_F(LiveCaptureTest, DisplaysTheCaptureCannotReadGetTheirStatuses) {
  // A display number no server listens on: past those Xvfb picks.
  const std::string absent = ":" + std::to_string(4000 + getpid() % 1000);
  const auto none = RunProgram(testing::BenchmarkExecutable(),
                               {"--x11", absent, "--i", patternPath});
  // Status 18 stands for a display that cannot be opened; the depths below get 19, since there the
  // server answers but its pixel layout is refused.
  EXPECT_EQ(none.exitStatus, 18) << none.output;
  EXPECT_NE(
      none.output.find("Couldn't capture the screen. cannot open display"),
      std::string::npos)
      << none.output;
  // These are depths that UnsupportedFormatReason refuses in the test of the layouts above.
  // Nothing is painted, because the run has to end over the layout whatever the pixels are.
  for (const int depth : {16, 30}) {
    XvfbServer server(kWidth, kHeight, depth);
    const auto run =
        RunProgram(testing::BenchmarkExecutable(),
                   {"--x11", server.Display(), "--i", patternPath});
    EXPECT_EQ(run.exitStatus, 19) << depth << ": " << run.output;
    EXPECT_NE(run.errors.find("depth " + std::to_string(depth)),
              std::string::npos)
        << run.errors;
  }
}

TEST_F(LiveCaptureTest, OptionsThatCannotGoTogether) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const std::string png = dir.Path("capture.png");
  // In order: two sources for the screen, a capture to save without a capture, a file type that is
  // not accepted, and a target that is the pattern itself. The last three use otherwise valid
  // arguments, so only the named conflict can give the status. No server is started: the options
  // have to be refused without one.
  for (const Case& c : {
           Case{{"--x11", ":1", "--s", patternPath, "--i", patternPath}, 8},
           Case{{"--s", patternPath, "--i", patternPath, "--save-capture", png},
                8},
           Case{{"--x11", ":1", "--i", patternPath, "--save-capture",
                 dir.Path("capture.bmp")},
                14},
           Case{{"--x11", ":1", "--i", patternPath, "--save-capture",
                 patternPath},
                15},
       }) {
    const auto run = RunProgram(testing::BenchmarkExecutable(), c.arguments);
    EXPECT_EQ(run.exitStatus, c.status) << run.output << run.errors;
  }
  // The pattern survives the refused overwrite.
  EXPECT_NO_THROW(LoadImageDescriptor(patternPath));
}

TEST_F(LiveCaptureTest, NamesThatAreNoDisplayAreRefused) {
  struct Case {
    const char* display;
    const char* reason;
  };
  // All of these end with the status of a display that cannot be opened, so only the reason tells
  // a malformed name from an absent server. An empty screen number after the dot is refused and
  // not read as 0. The last number has only digits but exceeds a 32-bit integer, so its case
  // checks just the start of the reason.
  for (const Case& c :
       {Case{":63.-1", "its screen number \"-1\" is not a decimal number"},
        Case{":1.", "its screen number \"\" is not a decimal number"},
        Case{":x", "its display number \"x\" is not a decimal number"},
        Case{"host", "it has no \":\" before the display number"},
        Case{":99999999999", "its display number"}}) {
    const auto run = RunProgram(testing::BenchmarkExecutable(),
                                {"--x11", c.display, "--i", patternPath});
    EXPECT_EQ(run.exitStatus, 18) << c.display << ": " << run.output;
    EXPECT_NE(run.errors.find(c.reason), std::string::npos)
        << c.display << ": " << run.errors;
  }
}

// A TCP listener on 127.0.0.1 at the port of display `Number()`, which
// accepts connections (the kernel does, into its backlog) and never
// answers.
class SilentListener {
 public:
  SilentListener() : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
    // Display n is served at TCP port 6000 + n, so this tries ports 6100 to 6399 and keeps the
    // first that can be bound. A port in use makes bind fail and the loop moves on.
    for (number_ = 100; number_ < 400; ++number_) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(socket_, reinterpret_cast<sockaddr*>(&address),
               sizeof address) == 0 &&
          listen(socket_, 8) == 0) {
        return;
      }
    }
    throw std::runtime_error("no free port for a silent listener");
  }
  ~SilentListener() { close(socket_); }
  int Number() const { return number_; }

 private:
  int socket_;
  int number_ = 0;
};

TEST_F(LiveCaptureTest, AServerThatNeverAnswersIsGivenUpOn) {
  SilentListener listener;
  // The connection itself succeeds, as the kernel completes it from the backlog. What must run out
  // after 0.5 s is the wait for the server's first answer, well before the limit of 30 given to
  // RunProgram.
  const auto run =
      RunProgram(testing::BenchmarkExecutable(),
                 {"--x11", "127.0.0.1:" + std::to_string(listener.Number()),
                  "--x11-timeout", "0.5", "--i", patternPath},
                 {}, {}, 30);
  ASSERT_FALSE(run.timedOut) << "the program waited for the server forever";
  EXPECT_EQ(run.exitStatus, 18) << run.output;
  EXPECT_NE(run.errors.find("the server did not answer within 0.5 s"),
            std::string::npos)
      << run.errors;
}

// The runs' JSON file, once the program has ended.
json ResultsOf(const std::string& path) {
  std::ifstream in(path);
  // With exceptions off, a missing, empty or half-written file gives a discarded value instead of
  // a throw. Callers must test is_discarded() before they look anything up in the result.
  return json::parse(in, nullptr, false);
}

TEST_F(LiveCaptureTest,
       AServerThatStopsOrGoesEndsTheRunsAndKeepsThoseFinished) {
  // The two signals fail in different ways. A stopped server keeps its connection open and silent,
  // so only the timeout can notice it; a killed one has its connection closed by the kernel. That
  // is why the message about the timeout is expected for SIGSTOP alone.
  for (const int signal : {SIGSTOP, SIGKILL}) {
    XvfbServer server(kWidth, kHeight, 24);
    testing::RootPainter(server.Display()).Paint(picture);
    const std::string results = dir.Path("ended.json");
    testing::ProgramRun run;
    std::thread program([&] {
      run =
          RunProgram(testing::BenchmarkExecutable(),
                     {"--x11", server.Display(), "--x11-timeout", "0.5", "--i",
                      patternPath, "--n", "1000000", "--json", results},
                     {}, {}, 60);
    });
    // Time for the first runs, on a busy machine too.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    server.Signal(signal);
    // `run` is written by the other thread and may be read only after this join, which also has to
    // come before any ASSERT can leave the loop body.
    program.join();
    // A stopped process acts on no signal it could catch until it is continued, so the server is
    // woken before its object is destroyed.
    server.Signal(SIGCONT);
    ASSERT_FALSE(run.timedOut) << strsignal(signal);
    // Status 20 means that the display was lost after the runs had begun, unlike 18, where it
    // never opened. The finished runs must still be in the statistics and in the JSON file, with
    // `interrupted` false because no signal reached the program.
    EXPECT_EQ(run.exitStatus, 20) << strsignal(signal) << run.errors;
    if (signal == SIGSTOP) {
      EXPECT_NE(run.errors.find("stopped answering: no answer within 0.5 s"),
                std::string::npos)
          << run.errors;
    }
    EXPECT_NE(run.output.find("Statistics of "), std::string::npos)
        << strsignal(signal) << run.output;
    const json report = ResultsOf(results);
    ASSERT_FALSE(report.is_discarded()) << strsignal(signal) << run.errors;
    EXPECT_EQ(report["endedBy"]["status"], 20);
    EXPECT_FALSE(report["interrupted"].get<bool>());
    EXPECT_GE(report["engines"][0]["samples"].size(), 1u);
  }
}

TEST_F(LiveCaptureTest, ASignalEndsTheWaitForAStoppedServer) {
  XvfbServer server(kWidth, kHeight, 24);
  const std::string results = dir.Path("stopped.json");
  testing::ProgramRun run;
  std::atomic<bool> started{false};
  // The shell starts the program in the background, creates the file "go" after 2 s and sends
  // SIGTERM 1 s later. `wait` hands the program's exit status on as the shell's own. With a
  // timeout of 3600 s, nothing but the signal can end the wait for the server in time.
  std::thread program([&] {
    // SIGTERM, as a background job of a shell ignores SIGINT.
    run =
        RunProgram("/bin/sh",
                   {"-c", "'" + testing::BenchmarkExecutable() + "' --x11 " +
                              server.Display() + " --x11-timeout 3600 --i '" +
                              patternPath + "' --n 1000000 --json '" + results +
                              "' & pid=$!; sleep 2; touch '" + dir.Path("go") +
                              "'; sleep 1; kill -TERM $pid; wait $pid"},
                   {}, {}, 60);
  });
  // The file opens the one-second gap in which the server has to be stopped: late enough for some
  // runs to be finished, and before SIGTERM is sent, so that the signal meets a program waiting
  // for an answer.
  while (!std::filesystem::exists(dir.Path("go"))) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.Signal(SIGSTOP);
  program.join();
  server.Signal(SIGCONT);
  ASSERT_FALSE(run.timedOut) << "the signal did not end the wait";
  // 143 is 128 + 15, the shell's convention for SIGTERM. The report below shows that the program
  // did not simply die of it but wrote its results first.
  EXPECT_EQ(run.exitStatus, 143) << run.errors;
  const json report = ResultsOf(results);
  ASSERT_FALSE(report.is_discarded());
  EXPECT_TRUE(report["interrupted"].get<bool>());
  EXPECT_GE(report["engines"][0]["samples"].size(), 1u);
}

// Shared-memory segments that process `pid` created, from the kernel's list.
std::vector<int> SegmentsOf(pid_t pid) {
  std::ifstream list("/proc/sysvipc/shm");
  std::string line;
  std::getline(list, line);  // the heading
  std::vector<int> segments;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    // The fields are taken by position: key, id, mode, size, creator. A segment keeps its
    // creator's pid after that process has ended, so this also finds what a killed program left
    // behind. If the list cannot be opened, the result is empty.
    long key = 0, id = 0, size = 0, creator = 0;
    std::string mode;
    fields >> key >> id >> mode >> size >> creator;
    if (creator == pid) segments.push_back(static_cast<int>(id));
  }
  return segments;
}

// A TCP display at 127.0.0.1 that passes everything on to `server`, but
// holds back the server's answers from the moment the client asks it to
// attach a shared segment (MIT-SHM's request 1, an extension's major code
// being 128 or more).
class WithholdingProxy {
 public:
  explicit WithholdingProxy(const std::string& serverSocket)
      : serverSocket_(serverSocket) {
    listening_ = socket(AF_INET, SOCK_STREAM, 0);
    // Ports 6400 to 6699, apart from the 6100 to 6399 that SilentListener tries, so that the two
    // do not compete.
    for (number_ = 400; number_ < 700; ++number_) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<std::uint16_t>(6000 + number_));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(listening_, reinterpret_cast<sockaddr*>(&address),
               sizeof address) == 0 &&
          listen(listening_, 1) == 0) {
        break;
      }
    }
    // The thread starts last, when the socket is listening and all members are initialised,
    // including the two flags declared after thread_.
    thread_ = std::thread([this] { Serve(); });
  }
  ~WithholdingProxy() {
    // Serve() looks at this flag at least after every 50 ms poll. The listening socket is closed
    // only after the join, because Serve() may still be polling it.
    done_ = true;
    thread_.join();
    close(listening_);
  }
  std::string Display() const { return "127.0.0.1:" + std::to_string(number_); }
  bool Withholding() const { return withholding_; }

 private:
  // Serves a single client. Its bytes go to the server first and are then parsed to find the
  // attach request; the server's bytes go back until that request is seen. When either side hangs
  // up, the loop ends and both connections are closed, so the other side notices.
  void Serve() {
    pollfd waitForClient{listening_, POLLIN, 0};
    while (!done_ && poll(&waitForClient, 1, 50) == 0) {
    }
    if (done_) return;
    const int client = accept(listening_, nullptr, nullptr);
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s",
                  serverSocket_.c_str());
    connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::vector<std::uint8_t> fromClient;
    std::size_t parsed = 0;
    bool setupParsed = false;
    while (!done_) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(ends, 2, 50) <= 0) continue;
      std::uint8_t buffer[65536];
      if (ends[0].revents != 0) {
        const ssize_t got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        // The request is passed on before it is examined, so the server really attaches the
        // segment. Its answer still cannot slip through: the flag is set further down in this same
        // pass, before the server's side is read.
        if (write(server, buffer, static_cast<std::size_t>(got)) != got) break;
        fromClient.insert(fromClient.end(), buffer, buffer + got);
        // The client's setup, then its requests (little-endian lengths in
        // 4-byte units).
        if (!setupParsed && fromClient.size() >= 12) {
          const std::size_t name = fromClient[6] | fromClient[7] << 8;
          const std::size_t data = fromClient[8] | fromClient[9] << 8;
          // Name and data are each padded to a multiple of 4 bytes. A name of 18 bytes and data of
          // 16 put the first request at 12 + 20 + 16 = 48.
          parsed = 12 + (name + 3) / 4 * 4 + (data + 3) / 4 * 4;
          setupParsed = true;
        }
        // `parsed` is an offset into everything the client has sent and may run past its end when
        // a request is still arriving; the loop then waits for more bytes. Four bytes are enough
        // to read a request's codes and length.
        while (setupParsed && parsed + 4 <= fromClient.size()) {
          const std::uint8_t major = fromClient[parsed];
          const std::uint8_t minor = fromClient[parsed + 1];
          const std::size_t words =
              fromClient[parsed + 2] | fromClient[parsed + 3] << 8;
          if (major >= 128 && minor == 1) withholding_ = true;
          // The length counts the 4-byte header too, so a request of 2 words moves on by 8 bytes.
          // A length of 0 is taken as 1, since the loop would otherwise never advance.
          parsed += 4 * std::max<std::size_t>(words, 1);
        }
      }
      if (ends[1].revents != 0) {
        const ssize_t got = read(server, buffer, sizeof buffer);
        if (got <= 0) break;
        // Once withholding, the server's bytes are still read but dropped. The server is not held
        // up by a full socket, and the client sees an open connection with no answer.
        if (!withholding_ &&
            write(client, buffer, static_cast<std::size_t>(got)) != got) {
          break;
        }
      }
    }
    close(client);
    close(server);
  }

  std::string serverSocket_;
  int listening_ = -1;
  int number_ = 0;
  std::thread thread_;
  // Both flags are atomic because two threads use them: the destructor sets done_ for Serve(), and
  // Serve() sets withholding_ for the test that polls it. Neither is ever reset.
  std::atomic<bool> done_{false};
  std::atomic<bool> withholding_{false};
};

TEST_F(LiveCaptureTest,
       NoSharedSegmentOutlivesAProgramKilledWhileItIsAttached) {
  XvfbServer server(kWidth, kHeight, 24);
  std::vector<int> segments;
  pid_t program = 0;
  {
    WithholdingProxy proxy(server.SocketPath());
    // `exec` replaces the shell with the program, so the pid that fork returns is the program's
    // own. Both the search for its segments and the kill depend on that.
    std::string command = "exec '" + testing::BenchmarkExecutable() +
                          "' --x11 " + proxy.Display() +
                          " --x11-timeout 3600 --i '" + patternPath + "'";
    program = fork();
    if (program == 0) {
      // The proxy's thread runs during the fork, so the child does no more than exec or _exit. The
      // command string was built beforehand for that reason, and _exit skips the clean-up that
      // belongs to the parent.
      execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
      _exit(127);
    }
    // The program waits for the server to confirm the attachment, which
    // the proxy withholds.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both conditions are needed: the segment exists and the request to attach it has been seen.
    // Killing the program earlier would not test the moment at which a segment could be left
    // behind.
    while ((!proxy.Withholding() || SegmentsOf(program).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Taken before the kill, since the kernel may free the segment right after it. The list only
    // serves to show that there was a segment at all.
    segments = SegmentsOf(program);
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
  }  // the proxy closes the server's connection: the server detaches
  ASSERT_FALSE(segments.empty()) << "the program never asked to attach";
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The server detaches in its own time after its connection closes, so the list is polled for up
  // to 10 s instead of being read once.
  while (!SegmentsOf(program).empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<int> left = SegmentsOf(program);
  for (const int id : left) shmctl(id, IPC_RMID, nullptr);  // not to leak
  EXPECT_EQ(left, std::vector<int>{}) << "a killed program's segment stayed";
}

// A server that is only bytes, on one end of a socket pair: it answers the
// client's setup request with `bytes`, then says no more but stays
// connected.
class FakeServer {
 public:
  explicit FakeServer(std::string bytes) : bytes_(std::move(bytes)) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends_) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    speaker_ = std::thread([this] {
      char request[12];
      // A stream socket may deliver the 12 bytes in pieces, so the loop collects them. The whole
      // of `bytes` then goes out at once: replies to later requests already lie in the socket
      // before the client asks.
      for (std::size_t got = 0; got < sizeof request;) {
        const ssize_t read =
            recv(ends_[0], request + got, sizeof request - got, 0);
        if (read <= 0) return;
        got += static_cast<std::size_t>(read);
      }
      // MSG_NOSIGNAL turns a client that has already closed its end into an error here; SIGPIPE
      // would end the test program.
      send(ends_[0], bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
    });
  }
  ~FakeServer() {
    // The shutdown wakes the thread if it still waits for a request, which the join depends on.
    // Only this end is closed here, as the other belongs to the capture.
    shutdown(ends_[0], SHUT_RDWR);
    speaker_.join();
    close(ends_[0]);
  }
  // The client's end, which the capture takes over.
  int ClientSocket() const { return ends_[1]; }

 private:
  std::string bytes_;
  int ends_[2] = {-1, -1};
  std::thread speaker_;
};

std::string FuzzSeed(const std::string& name) {
  // A seed that cannot be opened gives an empty string, so tests check the bytes they got before
  // relying on them.
  std::ifstream seed(std::string(TARVEX_FUZZ_SEEDS) + "/x11_replies/" + name,
                     std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(seed), {});
}

CaptureOptions OverSocket(int socket) {
  CaptureOptions options;
  // A server made only of bytes cannot attach a segment, so the capture has to use plain requests.
  // The short timeout keeps the tests that wait for it quick and appears in the messages as 0.2 s.
  options.sharedMemory = false;
  options.connectedSocket = socket;
  options.replyTimeout = std::chrono::milliseconds(200);
  return options;
}

// The fuzzer's seed of a 16 x 8 screen answering two GetImage requests.
TEST(FakeServerTest, AnswersInTheProtocolGiveTheirPixels) {
  const std::string bytes = FuzzSeed("two_captures");
  ASSERT_FALSE(bytes.empty());
  FakeServer server(bytes);
  ScreenCapture capture("fake:0", OverSocket(server.ClientSocket()));
  for (int n = 0; n < 2; ++n) {
    const ImageDescriptor image = capture.Capture();
    ASSERT_EQ(image.width, 16);
    ASSERT_EQ(image.height, 8);
    // Pixel (1, 0) is the bytes 4 to 6 of the data, blue first.
    EXPECT_EQ(image.Pixel(1, 0)[0], (4 * 7) & 255);
    // Byte k of the seed's data is 7k modulo 256, and a pixel takes 4 bytes. Pixel (1, 0) thus has
    // blue 28 from byte 4 and red 42 from byte 6.
    EXPECT_EQ(image.Pixel(1, 0)[2], (6 * 7) & 255);
  }
  // The server has said all it will: a third capture gives up on it.
  EXPECT_THAT([&] { capture.Capture(); },
              ::testing::ThrowsMessage<CaptureError>(
                  ::testing::HasSubstr("stopped answering")));
}

TEST(FakeServerTest, AReplyThatStopsHalfwayIsGivenUpOn) {
  // The setup (124 bytes), then 100 of the first reply's 544.
  const std::string bytes = FuzzSeed("two_captures").substr(0, 224);
  FakeServer server(bytes);
  ScreenCapture capture("fake:0", OverSocket(server.ClientSocket()));
  EXPECT_THAT([&] { capture.Capture(); },
              ::testing::ThrowsMessage<CaptureError>(::testing::HasSubstr(
                  "stopped answering: no answer within 0.2 s")));
}

TEST(FakeServerTest, CountsPastTheSetupAreRefused) {
  // The setup of the seed, its screen claiming 255 depths.
  std::string bytes = FuzzSeed("setup_only");
  ASSERT_GE(bytes.size(), 124u);
  // The sum is byte 91: 8 bytes of prefix, 32 fixed ones, 4 of vendor name, 8 for one pixel
  // format, then the last byte of the 40-byte screen record, its count of depths. Only 124 - 92 =
  // 32 bytes follow, while 255 depths need at least 8 each. The refusal must come from the
  // constructor, which reads the setup.
  bytes[8 + 32 + 4 + 8 + 39] = static_cast<char>(255);
  FakeServer server(bytes);
  EXPECT_THAT(
      [&] { ScreenCapture("fake:0", OverSocket(server.ClientSocket())); },
      ::testing::ThrowsMessage<CaptureError>(
          ::testing::HasSubstr("does not fit in what it sent")));
}

}  // namespace
}  // namespace tarvex
