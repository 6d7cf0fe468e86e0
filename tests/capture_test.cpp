// The live capture: the conversion of the display's pixel layouts, and the
// program against real virtual X servers (Xvfb): a known picture on the
// root window is captured, found where it was painted, saved as the same
// pixels, and displays the capture cannot read get their statuses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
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

// Widths 1 and 2 use only the one by one path; 9 is two groups of four and one pixel over, 37 nine
// groups and one over. The largest value, 3 * 36 + 2 = 110, fits a byte, so no two pixels of a row
// are alike.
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
          const auto red = static_cast<std::uint8_t>(3 * x);
          const auto green = static_cast<std::uint8_t>(3 * x + 1);
          const auto blue = static_cast<std::uint8_t>(3 * x + 2);
          // Both branches store the same 32-bit value, with 0xEE in its top byte, once from the
          // most significant byte down and once from the least significant up. If the unused byte
          // ended up in the result, the comparison would show it.
          const std::vector<std::uint8_t> pixel =
              mostFirst ? std::vector<std::uint8_t>{0xEE, red, green, blue}
                        : std::vector<std::uint8_t>{blue, green, red, 0xEE};
          pixels.insert(pixels.end(), pixel.begin(), pixel.end());
          want.insert(want.end(), {blue, green, red});
        }
        // The masks are the same for both byte orders because they describe the pixel's value, not
        // its place in memory.
        const CapturedPixelFormat format{depth,  32,   0xFF0000,
                                         0xFF00, 0xFF, mostFirst};
        EXPECT_EQ(UnsupportedFormatReason(format), "");
        ImageDescriptor image = MakeImageDescriptor(width, 2);
        // Two rows, the second from the same bytes.
        std::vector<std::uint8_t> rows = pixels;
        // The source rows lie directly behind one another, so `pixels.size()`, four bytes a pixel,
        // is the distance between them. A wrong step in source or target would spoil the second
        // row.
        rows.insert(rows.end(), pixels.begin(), pixels.end());
        ConvertCapturedRows(rows.data(), pixels.size(), format, image);
        for (int y = 0; y < 2; ++y) {
          // Compares three bytes a pixel from the start of each row, so the test does not depend
          // on how long the image's rows are in memory.
          const std::vector<std::uint8_t> have(image.Pixel(0, y),
                                               image.Pixel(0, y) + 3 * width);
          EXPECT_EQ(have, want) << width << " pixels, depth " << depth
                                << (mostFirst ? ", MSB" : ", LSB");
        }
      }
    }
  }
}

// In the last case depth and bits per pixel are accepted values and only red and blue are swapped,
// so nothing but the mask check can refuse it. Reasons are matched by a part of their text, which
// leaves the rest of the wording free.
TEST(CapturedPixelsTest, OtherLayoutsAreRefusedWithTheirReason) {
  struct Case {
    CapturedPixelFormat format;
    const char* reason;
  };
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
  // The same seed gives the same picture on every run, so a failure can be repeated.
  ImageDescriptor picture = MakeImageDescriptor(width, height);
  std::uint32_t state = seed;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = picture.Pixel(x, y);
      for (int c = 0; c < 3; ++c) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The pixel takes
        // the top byte because the low bits repeat quickly: with an odd factor and an odd addend
        // the lowest bit merely alternates.
        state = state * 1664525u + 1013904223u;
        pixel[c] = static_cast<std::uint8_t>(state >> 24);
      }
    }
  }
  return picture;
}

// Checks no bounds: the caller must keep the rectangle inside `from`. The fixture's cut ends at
// column 123 + 12 = 135 of 320 and at row 45 + 10 = 55 of 200.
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

// The sizes are compared first so that the loop never reads past the end of `b`. Rows are compared
// one at a time over their pixel bytes, which leaves out any padding behind them.
bool SamePixels(const ImageDescriptor& a, const ImageDescriptor& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int y = 0; y < a.height; ++y) {
    if (!std::equal(a.Pixel(0, y), a.Pixel(0, y) + 3 * a.width, b.Pixel(0, y)))
      return false;
  }
  return true;
}

class LiveCaptureTest : public ::testing::Test {
 protected:
  static constexpr int kWidth = 320, kHeight = 200;
  // The tests look for these numbers as the text "X: 123, Y: 45", so changing them here means
  // changing those strings too.
  static constexpr int kX = 123, kY = 45;

  // PNG keeps every pixel exactly, which the expected accuracy of 100 depends on.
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
    // Each round starts its own server, as the extension can be switched off only by the server's
    // arguments.
    XvfbServer server(kWidth, kHeight, 24,
                      shared
                          ? std::vector<std::string>{}
                          : std::vector<std::string>{"-extension", "MIT-SHM"});
    // Declared after the server and so destroyed before it: the painter goes while its display is
    // still running.
    testing::RootPainter painter(server.Display());
    painter.Paint(picture);
    // Both rounds use the same two paths, so the second also checks that an earlier capture and
    // report may be overwritten.
    const std::string capture = dir.Path("capture.png");
    const std::string results = dir.Path("results.json");
    const auto live =
        RunProgram(testing::BenchmarkExecutable(),
                   {"--x11", server.Display(), "--i", patternPath, "--sr",
                    "--n", "3", "--save-capture", capture, "--json", results});
    // Stops the test on failure, because the steps below read files that only a successful run is
    // sure to have written.
    ASSERT_EQ(live.exitStatus, 0) << live.output << live.errors;
    EXPECT_NE(live.output.find("Found: 1\nX: 123, Y: 45, accuracy: 100\n"),
              std::string::npos)
        << live.output;
    // The line names the transport in use, which proves that the second round really went through
    // GetImage and did not just find the same hits.
    EXPECT_NE(live.output.find("Screen load is the capture of display " +
                               server.Display() + " (depth 24, " +
                               (shared ? "shared memory" : "GetImage") + ")"),
              std::string::npos)
        << live.output;
    EXPECT_NE(live.output.find("Every run found 1 hits."), std::string::npos);

    // Compares with the painted picture itself, so an error in capturing, converting or saving
    // shows up even where it would not affect the hit.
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
  // Another seed gives a picture in which the pattern does not occur, so a run finds one hit or
  // none depending on what was on display.
  const ImageDescriptor other = Picture(kWidth, kHeight, 6);
  testing::RootPainter painter(server.Display());
  painter.Paint(picture);
  // The root window flips between a picture with the pattern and one
  // without it while the runs capture it.
  std::atomic<bool> done{false};
  // The first flip, 15 ms after the start, is odd and shows `other`; the next one brings `picture`
  // back. From here until the join only this thread uses the painter.
  std::thread flipper([&] {
    for (int flip = 1; !done; ++flip) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      painter.Paint(flip % 2 ? other : picture);
    }
  });
  const std::string results = dir.Path("results.json");
  // The runs together must last longer than one flip. If all 600 ended within the first 15 ms they
  // would see the same picture, and the check that the counts differ would fail.
  const auto run = RunProgram(testing::BenchmarkExecutable(),
                              {"--x11", server.Display(), "--i", patternPath,
                               "--n", "600", "--json", results});
  done = true;
  // Has to come before the first ASSERT: that returns from the function on failure, and destroying
  // a thread that was not joined ends the whole test program.
  flipper.join();
  // Differing hit counts are no error for the program, so the status stays 0.
  ASSERT_EQ(run.exitStatus, 0) << run.output << run.errors;
  std::ifstream in(results);
  const json report = json::parse(in);
  std::vector<int> counts;
  for (const json& sample : report["engines"][0]["samples"]) {
    counts.push_back(sample["hitCount"].get<int>());
  }
  // Guards `counts[0]` below.
  ASSERT_FALSE(counts.empty());
  // The counts differ when fewer than all of them equal the first: for 1, 1, 0 two equal it out of
  // three.
  const bool differ = std::count(counts.begin(), counts.end(), counts[0]) !=
                      static_cast<long>(counts.size());
  ASSERT_TRUE(differ) << "the screen never changed during the runs";
  EXPECT_NE(run.output.find("Runs found different hits (the screen changed "
                            "between captures):"),
            std::string::npos)
      << run.output;
}

TEST_F(LiveCaptureTest, DisplaysTheCaptureCannotReadGetTheirStatuses) {
  // A display number no server listens on: past those Xvfb picks.
  const std::string absent = ":" + std::to_string(4000 + getpid() % 1000);
  const auto none = RunProgram(testing::BenchmarkExecutable(),
                               {"--x11", absent, "--i", patternPath});
  // Status 18 means that no capture was possible at all, while 19 below is for a display that was
  // reached but has a pixel layout the conversion refuses.
  EXPECT_EQ(none.exitStatus, 18) << none.output;
  EXPECT_NE(
      none.output.find("Couldn't capture the screen. cannot open display"),
      std::string::npos)
      << none.output;
  for (const int depth : {16, 30}) {
    XvfbServer server(kWidth, kHeight, depth);
    const auto run =
        RunProgram(testing::BenchmarkExecutable(),
                   {"--x11", server.Display(), "--i", patternPath});
    EXPECT_EQ(run.exitStatus, 19) << depth << ": " << run.output;
    // The depth is looked for on standard error, unlike the message for the absent display, which
    // is on standard output.
    EXPECT_NE(run.errors.find("depth " + std::to_string(depth)),
              std::string::npos)
        << run.errors;
  }
}

// Display ":1" need not exist: these combinations are refused before any display is opened, or an
// absent one would give 18 instead of the expected status.
TEST_F(LiveCaptureTest, OptionsThatCannotGoTogether) {
  struct Case {
    std::vector<std::string> arguments;
    int status;
  };
  const std::string png = dir.Path("capture.png");
  // Status 8 covers two screen sources at once and a capture to save without `--x11`, 14 a file
  // name that does not end in .png, and 15 a capture that would replace the pattern being searched
  // for.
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

}  // namespace
}  // namespace tarvex
