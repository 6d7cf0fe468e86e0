// The executable on damaged, hostile and odd inputs: every run must end in
// time, within a small memory bound, with a defined status and message.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/file_patches.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::BenchmarkExecutable;
using ::tarvex::testing::Lines;
using ::tarvex::testing::ProgramRun;
using ::tarvex::testing::Put32LittleEndian;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::TempDir;
using Bytes = std::vector<unsigned char>;

// Stated bounds for one run on any of these inputs. The slowest, a
// 20000 x 20000 image the loader accepts and the search must scan, takes
// 0.5 s of processor time in a release build and 6 s under AddressSanitizer,
// so sanitizer builds get a longer bound to keep the same margin on two
// loaded processors.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kSecondsPerRun = 120;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr double kSecondsPerRun = 120;
#else
constexpr double kSecondsPerRun = 10;
#endif
#else
constexpr double kSecondsPerRun = 10;
#endif
constexpr long kMaxResidentKilobytes = 256 * 1024;

const std::string kData = TARVEX_TEST_DATA;
const std::string kExamples = TARVEX_EXAMPLES;
const std::string kPattern = kData + "/formats/rgb8.png";

// Runs the benchmark on `screen` with a good pattern and checks how it ended.
void ExpectOrderlyRun(const std::string& screen, const std::string& what,
                      const std::vector<std::string>& environment = {}) {
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(), {"--s", screen, "--i", kPattern}, {}, environment,
      kSecondsPerRun);
  ASSERT_FALSE(run.timedOut) << what;
  EXPECT_LT(run.maxResidentKilobytes, kMaxResidentKilobytes) << what;
  const std::vector<std::string> lines = Lines(run.output);
  ASSERT_FALSE(lines.empty()) << what;
  static const std::regex kFailure(
      "Couldn't open screen file\\. (GDI\\+ error\\. Code: "
      "(1|2|6|10|11|12|13)\\.|std::bad_alloc)");
  static const std::regex kTotal("Total time elapsed: [0-9]+\\[ms\\]");
  if (run.exitStatus == 5) {
    EXPECT_TRUE(std::regex_match(lines.back(), kFailure))
        << what << ": " << lines.back();
    // One line for people, with the path and the reason.
    EXPECT_EQ(
        run.errors.find("cannot load the screen image \"" + screen + "\": "),
        0u)
        << what << ": " << run.errors;
    EXPECT_EQ(Lines(run.errors).size(), 1u) << what << ": " << run.errors;
  } else {
    EXPECT_EQ(run.exitStatus, 0) << what;
    EXPECT_EQ(run.errors, "") << what;
    EXPECT_TRUE(std::regex_match(lines.back(), kTotal))
        << what << ": " << lines.back();
  }
}

class BadInputSweepTest : public ::testing::Test {
 protected:
  TempDir dir;
};

const std::vector<std::string> kSamples = {
    kData + "/formats/rgb8.png",
    kData + "/formats/interlaced.png",
    kData + "/formats/palette_alpha.png",
    kData + "/formats/color.jpg",
    kData + "/formats/progressive.jpg",
    kData + "/formats/bottom_up24.bmp",
    kData + "/formats/rle8.bmp",
    kData + "/formats/pal4.bmp",
    kData + "/formats/rgb565.bmp",
    kData + "/formats/color.gif",
    kData + "/formats/rgba.tif",
    kData + "/formats/lossless.webp",
    kData + "/bmpsuite/g/pal8os2.bmp",
    kData + "/bmpsuite/g/rgb32bf.bmp",
    kExamples + "/pattern_once.png",
    kData + "/formats/magick.ico",
    kData + "/formats/cursor.cur",
    kData + "/formats/png_inside.ico",
    kData + "/formats/mixed_progressive.jpg"};

TEST_F(BadInputSweepTest, Truncations) {
  for (const std::string& sample : kSamples) {
    const Bytes whole = ReadBytes(sample);
    // The header alone: up to the first pixel data, roughly.
    for (const std::size_t keep :
         {std::size_t{1}, std::size_t{8}, std::size_t{54}, whole.size() / 2,
          whole.size() - 1}) {
      if (keep >= whole.size()) continue;
      const std::string file = dir.Write(
          "cut", Bytes(whole.begin(),
                       whole.begin() + static_cast<std::ptrdiff_t>(keep)));
      ExpectOrderlyRun(file, sample + " cut to " + std::to_string(keep));
    }
  }
}

TEST_F(BadInputSweepTest, ByteFlips) {
  std::mt19937 random(2026);
  for (const std::string& sample : kSamples) {
    const Bytes whole = ReadBytes(sample);
    for (int variant = 0; variant < 8; ++variant) {
      Bytes flipped = whole;
      const int flips = 1 + static_cast<int>(random() % 4);
      for (int n = 0; n < flips; ++n) {
        flipped[random() % flipped.size()] ^=
            static_cast<unsigned char>(1 + random() % 255);
      }
      ExpectOrderlyRun(dir.Write("flipped", flipped),
                       sample + " flipped, variant " + std::to_string(variant));
    }
  }
}

TEST_F(BadInputSweepTest, HugeDeclaredSizes) {
  // PNG: 30000 x 30000 and 20000 x 20000 (which fits the record) from a
  // tiny zlib stream, with the IHDR checksum mended.
  for (const std::uint32_t side : {30000u, 20000u}) {
    Bytes png = ReadBytes(kData + "/formats/rgb8.png");
    ::tarvex::testing::SetPngSize(png, side, side);
    ExpectOrderlyRun(dir.Write("huge.png", png),
                     "PNG header " + std::to_string(side));
  }
  // One row far wider than the record takes, and one that fits it but not
  // libpng's row buffers: refused before libpng allocates them.
  for (const std::uint32_t width : {0x7FFFFFFFu, 700000000u}) {
    Bytes png = ReadBytes(kData + "/formats/rgb8.png");
    ::tarvex::testing::SetPngSize(png, width, 1);
    ExpectOrderlyRun(dir.Write("wide.png", png),
                     "PNG header " + std::to_string(width) + " x 1");
  }
  Bytes jpeg = ReadBytes(kData + "/formats/color.jpg");
  ::tarvex::testing::SetJpegSize(jpeg, 65500, 65500);
  ExpectOrderlyRun(dir.Write("huge.jpg", jpeg), "JPEG header 65500 x 65500");
  for (const std::uint32_t side : {40000u, 20000u}) {
    Bytes bmp = ReadBytes(kData + "/formats/bottom_up24.bmp");
    Put32LittleEndian(bmp, 18, side);
    Put32LittleEndian(bmp, 22, side);
    ExpectOrderlyRun(dir.Write("huge.bmp", bmp),
                     "BMP header " + std::to_string(side));
  }
  Bytes rle = ReadBytes(kData + "/formats/rle8.bmp");
  Put32LittleEndian(rle, 18, 20000);
  Put32LittleEndian(rle, 22, 20000);
  ExpectOrderlyRun(dir.Write("huge_rle.bmp", rle), "RLE8 BMP header 20000");
  // A progressive JPEG makes libjpeg allocate coefficients for the whole
  // declared image before its data runs out.
  Bytes progressive = ReadBytes(kData + "/formats/progressive.jpg");
  ::tarvex::testing::SetJpegSize(progressive, 65500, 65500);
  ExpectOrderlyRun(dir.Write("huge_progressive.jpg", progressive),
                   "progressive JPEG header 65500 x 65500");
  Bytes gif = ReadBytes(kData + "/formats/color.gif");
  gif[6] = gif[7] = gif[8] = gif[9] = 0xFF;  // logical screen 65535 x 65535
  ExpectOrderlyRun(dir.Write("huge.gif", gif), "GIF screen 65535");
  // (A smaller large screen around a small frame is a valid GIF whose image
  // really is that large, so it is not among these.)
}

TEST_F(BadInputSweepTest, OddPaths) {
  ExpectOrderlyRun(dir.Write("empty.png", {}), "empty file");
  ExpectOrderlyRun(dir.path(), "a folder");
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectOrderlyRun(fifo, "a FIFO");
  ExpectOrderlyRun("/dev/zero", "/dev/zero");
  ExpectOrderlyRun(dir.Path("missing.png"), "a missing file");
  ExpectOrderlyRun(std::string(5000, 'x') + ".png", "a very long path");
  ExpectOrderlyRun(dir.Path(std::string(300, 'y')),
                   "a name longer than allowed");
}

// Creates `name` as a sparse file of `size` bytes that starts with `head`.
std::string SparseFile(const TempDir& dir, const std::string& name,
                       const Bytes& head, off_t size) {
  const std::string path = dir.Write(name, head);
  if (truncate(path.c_str(), size) != 0) {
    throw std::runtime_error("cannot extend " + path);
  }
  return path;
}

TEST_F(BadInputSweepTest, LargeFilesAreCheckedBeforeTheyAreRead) {
  // 4 GiB of zeros after a PNG signature: its first chunk is bad, and
  // nothing after it may be read.
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(),
      {"--s", SparseFile(dir, "sparse.png", signature, off_t{1} << 32), "--i",
       kPattern},
      {}, {}, kSecondsPerRun);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 5);
  EXPECT_LT(run.maxResidentKilobytes, 64 * 1024);
}

TEST_F(BadInputSweepTest, LargeBitmapCostsItsPixelsOnce) {
  // An 8192 x 8192 24-bit BMP of black pixels (a sparse file): a copy of the
  // file beside the pixel block would double the peak (a sanitizer adds an
  // eighth for its shadow of the block).
  Bytes bmp = ReadBytes(kData + "/formats/bottom_up24.bmp");
  bmp.resize(54);
  constexpr std::uint32_t kSide = 8192;
  constexpr long kBlockKilobytes = long{kSide} * kSide * 3 / 1024;
  Put32LittleEndian(bmp, 18, kSide);
  Put32LittleEndian(bmp, 22, kSide);
  Put32LittleEndian(bmp, 34, kSide * kSide * 3);
  const std::string file =
      SparseFile(dir, "large.bmp", bmp, 54 + off_t{kSide} * kSide * 3);
  const ProgramRun run = ::tarvex::testing::RunProgram(
      BenchmarkExecutable(), {"--s", file, "--i", kPattern}, {}, {},
      kSecondsPerRun);
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  EXPECT_LT(run.maxResidentKilobytes, kBlockKilobytes * 3 / 2)
      << "pixel block " << kBlockKilobytes << " KiB";
}

TEST_F(BadInputSweepTest, NamesAreBytesInEveryLocale) {
  const Bytes png = ReadBytes(kData + "/formats/rgb8.png");
  for (const std::string name :
       {"with spaces .png", "caf\xe9\xff\xfe.png", "-dash.png"}) {
    const std::string file = dir.Write(name, png);
    for (const std::string locale : {"LANG=C", "LANG=C.UTF-8"}) {
      const ProgramRun run = ::tarvex::testing::RunProgram(
          BenchmarkExecutable(), {"--s", file, "--i", file}, {},
          {locale, "LC_ALL="}, kSecondsPerRun);
      EXPECT_EQ(run.exitStatus, 0) << name << " under " << locale;
      EXPECT_NE(run.output.find("Found: 1"), std::string::npos)
          << name << " under " << locale;
    }
  }
}

TEST_F(BadInputSweepTest, UnreadableFileAsUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  const std::string file = dir.Write("secret.png", ReadBytes(kPattern));
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  // The pattern in the checkout may be out of nobody's reach.
  const std::string pattern = dir.Write("pattern.png", ReadBytes(kPattern));
  const ProgramRun run = ::tarvex::testing::RunBenchmarkAsNobody(
      dir.path(), {"--s", file, "--i", pattern});
  EXPECT_EQ(run.exitStatus, 5) << run.errors;
  EXPECT_NE(run.output.find("Couldn't open screen file. GDI+ error. Code: 12."),
            std::string::npos)
      << run.output;
}

}  // namespace
}  // namespace tarvex
