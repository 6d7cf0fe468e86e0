#include "imaging/image_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_writers.h"
#include "imaging/load_memory.h"
#include "support/file_patches.h"
#include "support/temp_dir.h"

namespace tarvex {
namespace {

using ::tarvex::testing::Put32LittleEndian;
using ::tarvex::testing::ReadBytes;
using ::tarvex::testing::TempDir;
using Bytes = std::vector<unsigned char>;

const std::string kFormats = std::string(TARVEX_TEST_DATA) + "/formats/";

// The pixels of a binary PPM as BGR rows without padding.
struct Expected {
  int width = 0;
  int height = 0;
  Bytes bgr;
};
Expected ReadPpm(const std::string& path) {
  const Bytes file = ReadBytes(path);
  Expected expected;
  int maximum = 0;
  int consumed = 0;
  // Only the first 64 bytes are searched for the header. Copying them into a string gives sscanf
  // the terminating zero it needs, which the raw file bytes do not have.
  const std::string text(file.begin(),
                         file.begin() + std::min<std::size_t>(file.size(), 64));
  // The %n stores how many characters the header took and is not counted in the result, so a full
  // match returns 3, not 4.
  EXPECT_EQ(std::sscanf(text.c_str(), "P6 %d %d %d%n", &expected.width,
                        &expected.height, &maximum, &consumed),
            3);
  // One whitespace byte separates the header from the samples, hence the + 1. For "P6 5 4 255"
  // consumed is 10 and the first red byte is at index 11. The bound drops an incomplete last
  // triple.
  for (std::size_t n = static_cast<std::size_t>(consumed) + 1;
       n + 2 < file.size() + 0; n += 3) {
    // PPM stores red, green, blue; the record stores blue first, so each triple is reversed here.
    expected.bgr.insert(expected.bgr.end(),
                        {file[n + 2], file[n + 1], file[n]});
  }
  return expected;
}

struct FormatCase {
  std::string file;
  int tolerance;  // largest difference allowed per channel byte
};

class LoadFormatTest : public ::testing::TestWithParam<FormatCase> {};

// The expected pixels lie under the full file name plus .ppm, as in rgb8.png.ppm, so samples that
// differ only in extension keep separate references. The ASSERT macros end the test at the first
// wrong byte instead of reporting each one.
TEST_P(LoadFormatTest, DecodesExpectedPixels) {
  const FormatCase& c = GetParam();
  const Expected expected = ReadPpm(kFormats + c.file + ".ppm");
  const ImageDescriptor image = LoadImageDescriptor(kFormats + c.file);
  ASSERT_EQ(image.width, expected.width);
  ASSERT_EQ(image.height, expected.height);
  // Rows are rounded up to a multiple of 4 bytes: a width of 5 needs 15 bytes, and (15 + 3) / 4 *
  // 4 gives 16.
  ASSERT_EQ(image.stride, (3 * image.width + 3) / 4 * 4);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int channel = 0; channel < 3; ++channel) {
        const int have = image.Pixel(x, y)[channel];
        const int want = expected.bgr[(y * expected.width + x) * 3 + channel];
        ASSERT_LE(std::abs(have - want), c.tolerance)
            << "pixel (" << x << ", " << y << ") channel " << channel
            << ": have " << have << ", want " << want;
      }
    }
    // Padding must be zero, not merely ignored. At a width of 5 this checks byte 15 of each row;
    // at a width divisible by 4 there is none and the loop does not run.
    for (int byte = 3 * image.width; byte < image.stride; ++byte) {
      ASSERT_EQ(image.Pixel(0, y)[byte], 0) << "padding of row " << y;
    }
  }
}

// Lossless samples must match exactly. The .jpg ones may differ by 2, since JPEG decoders are free
// to round the inverse transform differently.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadFormatTest,
    ::testing::Values(
        FormatCase{"rgb8.png", 0}, FormatCase{"rgb16.png", 0},
        FormatCase{"rgba8.png", 0}, FormatCase{"rgba16.png", 0},
        FormatCase{"palette.png", 0}, FormatCase{"palette_alpha.png", 0},
        FormatCase{"gray8.png", 0}, FormatCase{"gray16.png", 0},
        FormatCase{"gray_alpha.png", 0}, FormatCase{"gray1.png", 0},
        FormatCase{"interlaced.png", 0}, FormatCase{"one.png", 0},
        FormatCase{"color.jpg", 2}, FormatCase{"gray.jpg", 2},
        FormatCase{"progressive.jpg", 2}, FormatCase{"color.gif", 0},
        FormatCase{"two_frames.gif", 0}, FormatCase{"color.tif", 0},
        FormatCase{"rgba.tif", 0}, FormatCase{"two_pages.tif", 0},
        FormatCase{"rgb16.tif", 0}, FormatCase{"gray16.tif", 0},
        FormatCase{"lossless.webp", 0}, FormatCase{"bottom_up24.bmp", 0},
        FormatCase{"top_down24.bmp", 0}, FormatCase{"bgrx32.bmp", 0},
        FormatCase{"pal8.bmp", 0}, FormatCase{"pal4.bmp", 0},
        FormatCase{"pal1.bmp", 0}, FormatCase{"rle8.bmp", 0},
        FormatCase{"rgb565.bmp", 0}, FormatCase{"mixed_sampling.jpg", 2},
        FormatCase{"mixed_progressive.jpg", 2}, FormatCase{"magick.ico", 0},
        FormatCase{"cursor.cur", 0}, FormatCase{"png_inside.ico", 0},
        FormatCase{"full_code_table.gif", 0}, FormatCase{"framed.gif", 0},
        FormatCase{"frame_past_edge.gif", 0}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter's name, so rgb8.png
      // becomes rgb8_png. Names must also stay unique after the replacement.
      std::string name = info.param.file;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

// Expects LoadImageDescriptor(path) to throw GDIPException with `code`.
void ExpectFailure(const std::string& path, int code) {
  // EXPECT_THROW would check only the type; catching by hand gives access to the code and the
  // text. An exception of another type passes through and fails the test in GoogleTest itself.
  try {
    LoadImageDescriptor(path);
    ADD_FAILURE() << path << " loaded; want code " << code;
  } catch (const GDIPException& error) {
    EXPECT_EQ(error.code, code) << path;
    EXPECT_STREQ(error.what(),
                 ("GDI+ error. Code: " + std::to_string(code) + ".").c_str());
  }
}

// rgb8.png declaring another size.
class LoadFailureTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(LoadFailureTest, PathProblems) {
  ExpectFailure(dir.Path("missing.png"), kFileNotFound);
  const std::string file =
      dir.Write("file.png", ReadBytes(kFormats + "rgb8.png"));
  // A regular file used as a directory in the path counts as not found, whereas the directory
  // itself, a device or a pipe exists but is an invalid parameter.
  ExpectFailure(file + "/inside.png", kFileNotFound);
  ExpectFailure(dir.path(), kInvalidParameter);
  ExpectFailure("/dev/zero", kInvalidParameter);
  // Opening a pipe for reading normally waits for a writer, and this one has none, so a loader
  // that simply opened it would hang the test.
  const std::string fifo = dir.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectFailure(fifo, kInvalidParameter);  // and does not block
  ExpectFailure(std::string(5000, 'a'), kFileNotFound);
}

TEST_F(LoadFailureTest, UnreadableFileIsAccessDenied) {
  const std::string file =
      dir.Write("secret.png", ReadBytes(kFormats + "rgb8.png"));
  ASSERT_EQ(chmod(file.c_str(), 0), 0);
  // Other users must be able to pass through the directory, so that the refusal comes from the
  // file's own mode 0.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Root reads every file; test as the unprivileged user instead.
  const bool root = geteuid() == 0;
  if (root) {
    // Only the effective user changes. The real user stays root, which is what lets seteuid(0)
    // below succeed.
    ASSERT_EQ(seteuid(65534), 0);
  }
  // Nothing in this block may return early: the checks are non-fatal so that control reaches the
  // restoring call. Otherwise later tests in the process would run without root's rights.
  try {
    LoadImageDescriptor(file);
    ADD_FAILURE() << "unreadable file loaded";
  } catch (const GDIPException& error) {
    EXPECT_EQ(error.code, kAccessDenied);
  }
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
}

TEST_F(LoadFailureTest, UnknownContent) {
  ExpectFailure(dir.Write("empty.png", {}), kUnknownImageFormat);
  ExpectFailure(dir.Write("text.png", {'h', 'e', 'l', 'l', 'o'}),
                kUnknownImageFormat);
  // The name says nothing: a BMP called .png loads as a BMP.
  const std::string renamed =
      dir.Write("really_bmp.png", ReadBytes(kFormats + "pal8.bmp"));
  EXPECT_EQ(LoadImageDescriptor(renamed).width, 5);
}

TEST_F(LoadFailureTest, CorruptOrTruncatedData) {
  for (const std::string name :
       {"rgb8.png", "interlaced.png", "color.jpg", "progressive.jpg",
        "color.gif", "color.tif", "lossless.webp", "bottom_up24.bmp",
        "rle8.bmp", "pal4.bmp"}) {
    const Bytes whole = ReadBytes(kFormats + name);
    // Twelve bytes end inside the first header, half the file usually ends inside the data, and
    // one byte less than the whole catches a loader that ignores a short end.
    for (const std::size_t keep :
         {std::size_t{12}, whole.size() / 2, whole.size() - 1}) {
      // Their last byte is a trailer after complete pixel data: the GIF
      // terminator, the RLE end-of-bitmap code, a TIFF tag's padding.
      const bool trailer = name == std::string("color.tif") ||
                           name == std::string("color.gif") ||
                           name == std::string("rle8.bmp");
      if (trailer && keep == whole.size() - 1) continue;
      const Bytes cut(whole.begin(),
                      whole.begin() + static_cast<std::ptrdiff_t>(keep));
      try {
        LoadImageDescriptor(dir.Write("cut", cut));
        ADD_FAILURE() << name << " cut to " << keep << " bytes loaded";
      } catch (const GDIPException& error) {
        EXPECT_THAT(error.code,
                    ::testing::AnyOf(kGenericError, kUnknownImageFormat))
            << name << " cut to " << keep;
      }
    }
  }
  Bytes badCrc = ReadBytes(kFormats + "rgb8.png");
  // The signature takes 8 bytes, the chunk's length and type 8 more and the IHDR data 13, so the
  // checksum occupies bytes 29 to 32.
  badCrc[30] ^= 0xFF;  // inside the IHDR checksum
  ExpectFailure(dir.Write("crc.png", badCrc), kGenericError);
  const Bytes bmp = ReadBytes(kFormats + "bottom_up24.bmp");
  ExpectFailure(dir.Write("short.bmp", Bytes(bmp.begin(), bmp.end() - 1)),
                kGenericError);
}

// An RLE8 bitmap of `width` x 2 in which each row is one run of index 1
// padded to a multiple of 4 pixels, as ImageMagick writes a row's padding:
// the run reaches past the row's end.
Bytes RunLengthBmpWithPaddedRuns(int width) {
  Bytes bmp(54 + 8, 0);  // the headers and a palette of two colours
  bmp[0] = 'B';
  bmp[1] = 'M';
  Put32LittleEndian(bmp, 10, 62);
  Put32LittleEndian(bmp, 14, 40);
  Put32LittleEndian(bmp, 18, static_cast<std::uint32_t>(width));
  Put32LittleEndian(bmp, 22, 2);
  bmp[26] = 1;
  bmp[28] = 8;
  Put32LittleEndian(bmp, 30, 1);  // RLE8
  Put32LittleEndian(bmp, 46, 2);  // colours used
  // Colour 1 is blue 10, green 20, red 30.
  bmp[58] = 10;
  bmp[59] = 20;
  bmp[60] = 30;
  const auto padded = static_cast<unsigned char>((width + 3) / 4 * 4);
  for (int row = 0; row < 2; ++row) {
    bmp.insert(bmp.end(), {padded, 1, 0, 0});  // the run, end of line
  }
  bmp.insert(bmp.end(), {0, 1});  // end of bitmap
  Put32LittleEndian(bmp, 2, static_cast<std::uint32_t>(bmp.size()));
  return bmp;
}

TEST_F(LoadFailureTest, RunLengthRowsPaddedByARunLoad) {
  for (const int width : {5, 6, 7, 9, 181}) {
    const ImageDescriptor image = LoadImageDescriptor(
        dir.Write("padded.bmp", RunLengthBmpWithPaddedRuns(width)));
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, 2);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* pixel = image.Pixel(x, y);
        ASSERT_EQ(pixel[0] + pixel[1] * 256 + pixel[2] * 65536,
                  10 + 20 * 256 + 30 * 65536)
            << "width " << width << ", pixel (" << x << ", " << y << ")";
      }
    }
  }
}

TEST_F(LoadFailureTest, UnsupportedVariants) {
  ExpectFailure(kFormats + "cmyk.jpg", kNotImplemented);
  Bytes bmp = ReadBytes(kFormats + "bottom_up24.bmp");
  Put32LittleEndian(bmp, 30, 4);  // compression: embedded JPEG
  ExpectFailure(dir.Write("jpeg_in.bmp", bmp), kNotImplemented);
}

TEST_F(LoadFailureTest, SizesTheRecordCannotHold) {
  // PNG sizes, through the fast path (rgb8) and through libpng (rgb16,
  // palette): empty, too large, and large enough to overflow the arithmetic
  // of the rows' sizes.
  struct PngSize {
    std::uint32_t width, height;
  };
  for (const std::string name : {"rgb8.png", "rgb16.png", "palette.png"}) {
    for (const PngSize size :
         {PngSize{30000, 30000}, PngSize{10, 0}, PngSize{0, 10},
          PngSize{3000000, 300}, PngSize{2147483647, 2147483647},
          PngSize{4294967295, 1}}) {
      Bytes png = ReadBytes(kFormats + name);
      ::tarvex::testing::SetPngSize(png, size.width, size.height);
      SCOPED_TRACE(name + " " + std::to_string(size.width) + " x " +
                   std::to_string(size.height));
      ExpectFailure(dir.Write("sized.png", png), kValueOverflow);
    }
  }
  Bytes jpeg = ReadBytes(kFormats + "color.jpg");
  ::tarvex::testing::SetJpegSize(jpeg, 65500, 65500);
  ExpectFailure(dir.Write("huge.jpg", jpeg), kValueOverflow);
  Bytes bmp = ReadBytes(kFormats + "bottom_up24.bmp");
  Put32LittleEndian(bmp, 18, 0);  // width 0
  ExpectFailure(dir.Write("empty.bmp", bmp), kValueOverflow);
  Put32LittleEndian(bmp, 18, 40000);
  Put32LittleEndian(bmp, 22, 40000);
  ExpectFailure(dir.Write("huge.bmp", bmp), kValueOverflow);
}

// The failed load in between must not disturb the next one, and both records must own separate
// pixel blocks with equal contents.
TEST(LoadImageDescriptorTest, SameFileTwiceGivesEqualRecords) {
  const ImageDescriptor first = LoadImageDescriptor(kFormats + "rgb8.png");
  EXPECT_THROW(LoadImageDescriptor(kFormats + "missing.png"), GDIPException);
  const ImageDescriptor second = LoadImageDescriptor(kFormats + "rgb8.png");
  ASSERT_EQ(first.width, second.width);
  ASSERT_EQ(first.height, second.height);
  ASSERT_EQ(first.stride, second.stride);
  EXPECT_NE(first.data.get(), second.data.get());
  EXPECT_EQ(std::memcmp(first.data.get(), second.data.get(),
                        static_cast<std::size_t>(first.height * first.stride)),
            0);
}

// An image whose every pixel byte is nonzero, so that a block given again
// shows where a later image leaves it unwritten.
ImageDescriptor NonzeroImage(int width, int height) {
  ImageDescriptor image = MakeImageDescriptor(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      // The mask keeps the value within 0 to 127 and the 1 lifts it to 1 to 128: x = 5, y = 3
      // gives 6, stored as 7. The index runs over bytes, not pixels.
      image.Pixel(0, y)[x] = static_cast<std::uint8_t>(1 + ((x ^ y) & 127));
    }
  }
  return image;
}

// Images loaded in turn with one kept memory, each given back before the
// next, as a benchmark's runs load them: each equals its load without kept
// memory, padding included, and the block given back is taken where it
// fits. The wide ones are large enough for the unfilter's threads and huge
// pages; 1001 pixels wide leaves a byte of padding a row, where the wider
// image's block holds pixels.
TEST(LoadMemoryTest, KeptMemoryLoadsWhatOwnMemoryLoads) {
  TempDir dir;
  const std::string wide = dir.Path("wide.png");
  const std::string padded = dir.Path("padded.png");
  WritePngFile(wide, NonzeroImage(1024, 1000));
  WritePngFile(padded, NonzeroImage(1001, 1000));
  struct Case {
    std::string path;
    bool takesBlockGivenBack;
  };
  // The order decides each expectation. The wide image needs 3072 * 1000 bytes and the padded one
  // 3004 * 1000, so the padded one fits into the wide one's block but not the reverse.
  const Case cases[] = {
      {wide, false},                         // nothing given back yet
      {padded, true},                        // in the wide one's block
      {kFormats + "interlaced.png", false},  // libpng's path
      {padded, false},                       // the block is too small
      {wide, false},                         // and this one too
      {padded, true},                        // in the wide one's block
      {kFormats + "rgb8.png", false},        // too small to take it
  };
  LoadMemory memory;
  for (const Case& one : cases) {
    SCOPED_TRACE(one.path);
    // The address is noted before the load, which may take the block out of the memory. It is only
    // compared afterwards, never read through.
    const std::uint8_t* const given = memory.spareImage.get();
    ImageDescriptor kept = LoadImageDescriptor(one.path, memory);
    const ImageDescriptor own = LoadImageDescriptor(one.path);
    ASSERT_EQ(kept.width, own.width);
    ASSERT_EQ(kept.height, own.height);
    ASSERT_EQ(kept.stride, own.stride);
    EXPECT_EQ(kept.data.get() == given, one.takesBlockGivenBack);
    // Comparing whole strides includes the padding: in the padded image byte 3003 of each row
    // would show a leftover pixel byte from the wide image.
    EXPECT_EQ(std::memcmp(kept.data.get(), own.data.get(),
                          static_cast<std::size_t>(own.height) * own.stride),
              0);
    // This hands the block over for the next case, so kept must not be used after it.
    GiveBack(memory, std::move(kept));
  }
}

TEST(GDIPExceptionTest, FormatsCode) {
  EXPECT_STREQ(GDIPException(2).what(), "GDI+ error. Code: 2.");
  EXPECT_STREQ(GDIPException(-15).what(), "GDI+ error. Code: -15.");
  const GDIPException copy = GDIPException(13);
  EXPECT_EQ(copy.code, 13);
  EXPECT_EQ(copy.message, "GDI+ error. Code: 13.");
}

}  // namespace
}  // namespace tarvex
