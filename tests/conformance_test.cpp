// Public conformance suites: PngSuite, the BMP Suite and PNG files that once
// crashed decoders. Nobody here made these files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"
#include "imaging/image_loader.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
// A path rather than a string, so that the tests can join folders and file names with the /
// operator.
const fs::path kData = TARVEX_TEST_DATA;

// Lists the PNG and BMP files directly inside a folder, without descending into subfolders. The
// extensions are compared exactly, so "A.PNG" is left out.
std::vector<fs::path> FilesIn(const fs::path& folder,
                              const std::string& prefix = "") {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".png" ||
        entry.path().extension() == ".bmp") {
      // Searching backwards from position 0 can match only at the start, so this asks whether the
      // name begins with the prefix. The empty default matches any name.
      if (name.rfind(prefix, 0) == 0) files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes failures appear in the same order on each run.
  std::sort(files.begin(), files.end());
  return files;
}

// 64-bit FNV-1a over the pixel bytes of every row, padding left out.
std::uint64_t PixelHash(const ImageDescriptor& image) {
  // The recorded hashes rest on this exact walk, top row first and bytes as stored, so changing
  // the order of rows or channels invalidates references.txt.
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.Pixel(0, y);
    for (int byte = 0; byte < 3 * image.width; ++byte) {
      // The product wraps modulo 2^64, which unsigned arithmetic guarantees and the hash relies
      // on.
      hash = (hash ^ row[byte]) * 0x100000001B3ull;
    }
  }
  return hash;
}

// Opens `path` for the decoders' own interface.
struct OpenFile {
  // Does not check the result: a failed open leaves a negative descriptor, which the caller must
  // test before calling Image().
  explicit OpenFile(const fs::path& path)
      : descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ImageFile Image() const {
    struct stat status {};
    fstat(descriptor.value, &status);
    return ImageFile{descriptor.value, 0, status.st_size};
  }
  FileDescriptor descriptor;
};

// Each file has three possible outcomes. If the fast path throws, libpng must throw too; if it
// returns nothing, the file is passed over; if it returns a record, libpng's must be identical.
TEST(PngFastPathTest, DecodesWhatLibpngDecodesByteForByte) {
  // Every PNG file of the suites: where the fast path takes a file, libpng
  // must give the same record; and it must take the common ones.
  int taken = 0;
  std::vector<fs::path> files = FilesIn(kData / "pngsuite");
  for (const fs::path& folder : {kData / "png-crashers", kData / "formats"}) {
    const std::vector<fs::path> more = FilesIn(folder);
    files.insert(files.end(), more.begin(), more.end());
  }
  for (const fs::path& path : files) {
    if (path.extension() != ".png") continue;
    const OpenFile file(path);
    ASSERT_GE(file.descriptor.value, 0) << path;
    std::optional<ImageDescriptor> fast;
    try {
      fast = DecodePngFast(file.Image());
    } catch (const GDIPException& error) {
      // Then libpng must refuse it too.
      EXPECT_THROW(DecodePngWithLibpng(file.Image()), GDIPException) << path;
      // A file that both refuse does not count as taken.
      continue;
    }
    if (!fast) continue;
    // Without this count the test would pass even if the fast path declined each file and nothing
    // was compared.
    ++taken;
    const ImageDescriptor reference = DecodePngWithLibpng(file.Image());
    // The sizes are ASSERTs because memcmp below reads height times stride bytes from both
    // buffers; with unequal sizes it could run past the shorter one.
    ASSERT_EQ(fast->width, reference.width) << path;
    ASSERT_EQ(fast->height, reference.height) << path;
    ASSERT_EQ(fast->stride, reference.stride) << path;
    // Compares whole rows, so any padding bytes must agree as well, unlike in PixelHash.
    EXPECT_EQ(std::memcmp(fast->data.get(), reference.data.get(),
                          static_cast<std::size_t>(reference.height) *
                              static_cast<std::size_t>(reference.stride)),
              0)
        << path;
  }
  // basn2c08, basn6a08, the filter files f00n2c08 to f04n2c08, ...
  EXPECT_GE(taken, 10);
}

TEST(PngSuiteTest, GoodFilesMatchReferenceDecode) {
  std::ifstream references(kData / "pngsuite" / "references.txt");
  std::string line;
  int checked = 0;
  while (std::getline(references, line)) {
    std::istringstream fields(line);
    std::string name, hash;
    int width = 0, height = 0;
    // A line holds the name, width, height and hash, separated by white space.
    fields >> name >> width >> height >> hash;
    SCOPED_TRACE(name);
    const ImageDescriptor image =
        LoadImageDescriptor((kData / "pngsuite" / name).string());
    EXPECT_EQ(image.width, width);
    EXPECT_EQ(image.height, height);
    // Sixteen hexadecimal digits and the terminating zero.
    char have[17];
    // Leading zeros are kept, since the comparison is one of text: a hash of 0x1a is written as
    // 000000000000001a.
    std::snprintf(have, sizeof have, "%016llx",
                  static_cast<unsigned long long>(PixelHash(image)));
    EXPECT_EQ(have, hash) << "pixels differ from the reference decode";
    ++checked;
  }
  // Catches a missing or shortened references.txt, with which the loop would check too little and
  // still pass.
  EXPECT_EQ(checked, 161);
}

void ExpectEveryFileFails(const std::vector<fs::path>& files) {
  // An empty list would otherwise pass without testing a file. ASSERT leaves only this helper, not
  // the test that called it.
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    try {
      LoadImageDescriptor(file.string());
      // Reached only if loading did not throw. The failure is not fatal, so the remaining files
      // are still tried.
      ADD_FAILURE() << file.filename() << " loaded as a good image";
    } catch (const GDIPException& error) {
      EXPECT_NE(error.code, 0) << file.filename();
    }
  }
}

TEST(PngSuiteTest, BrokenFilesFail) {
  ExpectEveryFileFails(FilesIn(kData / "pngsuite", "x"));
}

TEST(PngCrashersTest, EveryFileFailsButIntactImagesWithDamagedMetadata) {
  // Ancillary chunks are skipped unread: a file whose only damage lies in
  // them holds an intact image, which loads.
  const fs::path kDamagedMetadataOnly = "empty_ancillary_chunks.png";
  std::vector<fs::path> failing;
  for (const fs::path& file : FilesIn(kData / "png-crashers")) {
    if (file.filename() == kDamagedMetadataOnly) {
      // An exception here is not caught, so the test fails if this file stops loading.
      const ImageDescriptor image = LoadImageDescriptor(file.string());
      EXPECT_GE(image.width, 1);
    } else {
      failing.push_back(file);
    }
  }
  ExpectEveryFileFails(failing);
}

// A BMP file and the PNG file that shows the same picture. Several variants share one PNG:
// pal8.bmp, pal8rle.bmp and pal8topdown.bmp must all equal pal8.png.
struct BmpReference {
  const char* bmp;
  const char* png;
};

class BmpSuiteGoodTest : public ::testing::TestWithParam<BmpReference> {};

TEST_P(BmpSuiteGoodTest, EqualsReferenceRendering) {
  // Both files go through the same loader, so the two records have the same layout and can be
  // compared byte by byte.
  const ImageDescriptor bmp =
      LoadImageDescriptor((kData / "bmpsuite" / "g" / GetParam().bmp).string());
  const ImageDescriptor png = LoadImageDescriptor(
      (kData / "bmpsuite" / "html" / GetParam().png).string());
  // Equal sizes must be established first, because the loops use the BMP's size to index the PNG
  // as well.
  ASSERT_EQ(bmp.width, png.width);
  ASSERT_EQ(bmp.height, png.height);
  for (int y = 0; y < bmp.height; ++y) {
    for (int x = 0; x < bmp.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        // Stops at the first differing channel; a wrong image would otherwise report thousands of
        // failures.
        ASSERT_EQ(bmp.Pixel(x, y)[c], png.Pixel(x, y)[c])
            << "pixel (" << x << ", " << y << ") channel " << c;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, BmpSuiteGoodTest,
    ::testing::Values(BmpReference{"pal1.bmp", "pal1.png"},
                      BmpReference{"pal1wb.bmp", "pal1.png"},
                      BmpReference{"pal1bg.bmp", "pal1bg.png"},
                      BmpReference{"pal4.bmp", "pal4.png"},
                      BmpReference{"pal4gs.bmp", "pal4gs.png"},
                      BmpReference{"pal4rle.bmp", "pal4.png"},
                      BmpReference{"pal8.bmp", "pal8.png"},
                      BmpReference{"pal8-0.bmp", "pal8.png"},
                      BmpReference{"pal8gs.bmp", "pal8gs.png"},
                      BmpReference{"pal8rle.bmp", "pal8.png"},
                      BmpReference{"pal8w126.bmp", "pal8w126.png"},
                      BmpReference{"pal8w125.bmp", "pal8w125.png"},
                      BmpReference{"pal8w124.bmp", "pal8w124.png"},
                      BmpReference{"pal8topdown.bmp", "pal8.png"},
                      BmpReference{"pal8nonsquare.bmp", "pal8nonsquare-e.png"},
                      BmpReference{"pal8os2.bmp", "pal8.png"},
                      BmpReference{"pal8v4.bmp", "pal8.png"},
                      BmpReference{"pal8v5.bmp", "pal8.png"},
                      BmpReference{"rgb16.bmp", "rgb16.png"},
                      BmpReference{"rgb16bfdef.bmp", "rgb16.png"},
                      BmpReference{"rgb16-565.bmp", "rgb16-565.png"},
                      BmpReference{"rgb16-565pal.bmp", "rgb16-565.png"},
                      BmpReference{"rgb24.bmp", "rgb24.png"},
                      BmpReference{"rgb24pal.bmp", "rgb24.png"},
                      BmpReference{"rgb32.bmp", "rgb24.png"},
                      BmpReference{"rgb32bfdef.bmp", "rgb24.png"},
                      BmpReference{"rgb32bf.bmp", "rgb24.png"}),
    [](const auto& info) {
      std::string name = info.param.bmp;
      // Cuts the four characters of ".bmp".
      name = name.substr(0, name.size() - 4);
      // GoogleTest names may not contain hyphens, so "rgb16-565.bmp" becomes "rgb16_565".
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Bad and questionable files: a GDIPException or a record, never a crash or a
// read outside the file (the sanitizer build checks that).
void ExpectLoadsOrFails(const std::vector<fs::path>& files) {
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    try {
      const ImageDescriptor image = LoadImageDescriptor(file.string());
      EXPECT_GE(image.width, 1) << file.filename();
      // A row must have room for three bytes per pixel; a smaller stride would make rows overlap.
      EXPECT_GE(image.stride, 3 * image.width) << file.filename();
      // Read every byte, so that a sanitizer sees any that is not ours.
      unsigned sum = 0;
      for (int y = 0; y < image.height; ++y) {
        // Runs to the stride and not to three times the width, so padding is read too. The sum may
        // wrap; it is recorded only so that the reads have a use.
        for (int b = 0; b < image.stride; ++b) sum += image.Pixel(0, y)[b];
      }
      ::testing::Test::RecordProperty(file.filename().string(),
                                      static_cast<int>(sum));
    } catch (const GDIPException& error) {
      EXPECT_NE(error.code, 0);
    }
  }
}

TEST(BmpSuiteTest, BadFilesLoadOrFailCleanly) {
  ExpectLoadsOrFails(FilesIn(kData / "bmpsuite" / "b"));
}

TEST(BmpSuiteTest, QuestionableFilesLoadOrFailCleanly) {
  ExpectLoadsOrFails(FilesIn(kData / "bmpsuite" / "q"));
}

// Here the outcome is fixed, unlike for the folder as a whole: the file must be refused, and with
// this particular code.
TEST(BmpSuiteTest, ShortFileIsGenericError) {
  try {
    LoadImageDescriptor((kData / "bmpsuite" / "b" / "shortfile.bmp").string());
    ADD_FAILURE() << "shortfile.bmp loaded";
  } catch (const GDIPException& error) {
    EXPECT_EQ(error.code, kGenericError);
  }
}

}  // namespace
}  // namespace tarvex
