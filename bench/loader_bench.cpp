// LoadImageDescriptor on the example desktop as PNG, BMP and JPEG, on a
// 3840 x 2160 PNG, and on the realistic screenshots of examples/screens,
// fresh and with memory kept from load to load (as the benchmark's runs keep
// it), beside the same file read and decoded by the library alone into a
// plain buffer (for BMP: read and its rows copied), and, for the PNG files,
// read and inflated by libdeflate alone: the floor of a PNG load, which must
// at least inflate the image data. The JPEG and the large PNG are made from
// the desktop at start-up.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <png.h>
#include <turbojpeg.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/image_loader.h"
#include "imaging/load_memory.h"

namespace tarvex {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()),
          static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

const std::string& JpegPath() {
  static const std::string path = [] {
    const ImageDescriptor image =
        LoadImageDescriptor(std::string(TARVEX_EXAMPLES) + "/desktop.png");
    tjhandle encoder = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompress2(encoder, image.data.get(), image.width, image.stride,
                image.height, TJPF_BGR, &jpeg, &size, TJSAMP_420, 90, 0);
    const std::string file = "/tmp/tarvex_bench_desktop.jpg";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<char*>(jpeg),
               static_cast<std::streamsize>(size));
    tjFree(jpeg);
    tjDestroy(encoder);
    return file;
  }();
  return path;
}

// A 3840 x 2160 PNG of four copies of the desktop, written by libpng with
// its default filters and compression.
const std::string& LargePngPath() {
  static const std::string path = [] {
    const ImageDescriptor desktop =
        LoadImageDescriptor(std::string(TARVEX_EXAMPLES) + "/desktop.png");
    const int width = desktop.width * 2, height = desktop.height * 2;
    Bytes rgb(static_cast<std::size_t>(width) * 3 * height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* from =
            desktop.Pixel(x % desktop.width, y % desktop.height);
        std::uint8_t* to =
            rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    const std::string file = "/tmp/tarvex_bench_desktop_4k.png";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                              nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, out);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * width * 3);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
    return file;
  }();
  return path;
}

// Formats: 0 the desktop as PNG, 1 as BMP, 2 as JPEG, 3 the 4K PNG; 4 to 7
// the realistic screenshots light_1080p, dark_1080p, light_4k, dark_4k.
std::string PathOf(std::int64_t format) {
  const std::string examples = TARVEX_EXAMPLES;
  const char* const screens[] = {"light_1080p", "dark_1080p", "light_4k",
                                 "dark_4k"};
  if (format >= 4) return examples + "/screens/" + screens[format - 4] + ".png";
  if (format == 0) return examples + "/desktop.png";
  if (format == 1) return examples + "/desktop.bmp";
  if (format == 3) return LargePngPath();
  return JpegPath();
}

void Loader(benchmark::State& state) {
  const std::string path = PathOf(state.range(0));
  for (auto _ : state) {
    ImageDescriptor image = LoadImageDescriptor(path);
    benchmark::DoNotOptimize(image.data.get());
  }
}

// The same with memory kept from load to load, each image given back after
// use, as the benchmark's runs load their screens.
void LoaderWithKeptMemory(benchmark::State& state) {
  const std::string path = PathOf(state.range(0));
  LoadMemory memory;
  for (auto _ : state) {
    ImageDescriptor image = LoadImageDescriptor(path, memory);
    benchmark::DoNotOptimize(image.data.get());
    GiveBack(memory, std::move(image));
  }
}

struct PngSource {
  const Bytes* bytes;
  std::size_t offset;
};
void ReadPng(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  std::memcpy(out, source->bytes->data() + source->offset, length);
  source->offset += length;
}

// libpng with the same transforms, rows into a vector.
void DecodePngAlone(const Bytes& file, Bytes& pixels) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  PngSource source{&file, 0};
  png_set_read_fn(png, &source, ReadPng);
  png_read_info(png, info);
  png_set_palette_to_rgb(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  pixels.resize(rowBytes * height);
  std::vector<png_bytep> rows(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = pixels.data() + y * rowBytes;
  png_read_image(png, rows.data());
  png_read_end(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
}

void LibraryAlone(benchmark::State& state) {
  const std::string path = PathOf(state.range(0));
  for (auto _ : state) {
    const Bytes file = ReadFile(path);
    Bytes pixels;
    if (state.range(0) == 0 || state.range(0) >= 3) {
      DecodePngAlone(file, pixels);
    } else if (state.range(0) == 1) {
      // A bottom-up 24-bit BMP: copy its rows, top row first.
      const std::uint32_t offset =
          file[10] | file[11] << 8 | file[12] << 16 | file[13] << 24;
      const int width = 1920, height = 1080, rowBytes = width * 3;
      pixels.resize(static_cast<std::size_t>(rowBytes) * height);
      for (int y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + static_cast<std::size_t>(y) * rowBytes,
                    file.data() + offset +
                        static_cast<std::size_t>(height - 1 - y) * rowBytes,
                    rowBytes);
      }
    } else {
      tjhandle decoder = tjInitDecompress();
      int width = 0, height = 0, subsampling = 0, colorspace = 0;
      tjDecompressHeader3(decoder, file.data(), file.size(), &width, &height,
                          &subsampling, &colorspace);
      pixels.resize(static_cast<std::size_t>(width) * 3 * height);
      tjDecompress2(decoder, file.data(), file.size(), pixels.data(), width,
                    width * 3, height, TJPF_BGR, 0);
      tjDestroy(decoder);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}

void Formats(benchmark::internal::Benchmark* b) {
  b->ArgName("format")->Unit(benchmark::kMillisecond);
  for (int format = 0; format < 8; ++format) b->Arg(format);
}

void PngFormats(benchmark::internal::Benchmark* b) {
  b->ArgName("format")->Unit(benchmark::kMillisecond);
  for (int format : {0, 3, 4, 5, 6, 7}) b->Arg(format);
}

std::uint32_t Big32(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
         std::uint32_t{bytes[2]} << 8 | bytes[3];
}

// Reads a PNG file and inflates its image data with libdeflate into a
// buffer of the filtered rows' size: nothing unfiltered, nothing checked.
void InflateAlone(benchmark::State& state) {
  const std::string path = PathOf(state.range(0));
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  for (auto _ : state) {
    const Bytes file = ReadFile(path);
    const std::uint32_t width = Big32(file.data() + 16);
    const std::uint32_t height = Big32(file.data() + 20);
    const std::size_t channels = file[25] == 6 ? 4 : 3;
    Bytes data;
    for (std::size_t at = 8; at + 12 <= file.size();) {
      const std::uint32_t length = Big32(file.data() + at);
      if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
        data.insert(data.end(), file.begin() + at + 8,
                    file.begin() + at + 8 + length);
      }
      at += 12 + length;
    }
    Bytes filtered((1 + width * channels) * height);
    std::size_t written = 0;
    libdeflate_zlib_decompress(inflater, data.data(), data.size(),
                               filtered.data(), filtered.size(), &written);
    benchmark::DoNotOptimize(filtered.data());
  }
  libdeflate_free_decompressor(inflater);
}

// A 35-byte GIF: a 16384 x 8192 logical screen of a background colour around
// a 1 x 1 frame. Painting the screen is the work: beside it, the same block
// allocated and filled with memset (memory speed).
const std::string& LargeScreenGifPath() {
  static const std::string path = [] {
    const unsigned char gif[] = {
        'G', 'I', 'F', '8', '9', 'a', 0x00, 0x40, 0x00, 0x20, 0x80, 1,
        0,   0,   0,   0,   255, 255, 255,  ',',  0,    0,    0,    0,
        1,   0,   1,   0,   0,   2,   2,    0x44, 0x01, 0,    ';'};
    const std::string file = "/tmp/tarvex_bench_large_screen.gif";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(gif), sizeof gif);
    return file;
  }();
  return path;
}

constexpr std::size_t kLargeScreenBytes = std::size_t{16384} * 3 * 8192;

void LargeScreenGif(benchmark::State& state) {
  for (auto _ : state) {
    ImageDescriptor image = LoadImageDescriptor(LargeScreenGifPath());
    benchmark::DoNotOptimize(image.data.get());
  }
  state.SetBytesProcessed(state.iterations() * kLargeScreenBytes);
}

void FilledBlock(benchmark::State& state) {
  for (auto _ : state) {
    PixelBlock block = AllocatePixelBlock(kLargeScreenBytes);
    std::memset(block.get(), 0x7F, kLargeScreenBytes);
    benchmark::DoNotOptimize(block.get());
  }
  state.SetBytesProcessed(state.iterations() * kLargeScreenBytes);
}

BENCHMARK(Loader)->Name("Load/loader")->Apply(Formats);
BENCHMARK(LoaderWithKeptMemory)->Name("Load/loader_kept")->Apply(Formats);
BENCHMARK(LargeScreenGif)
    ->Name("Load/gif_large_screen")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(FilledBlock)
    ->Name("Load/memset_same_block")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LibraryAlone)->Name("Load/library_alone")->Apply(Formats);
BENCHMARK(InflateAlone)->Name("Load/inflate_alone")->Apply(PngFormats);

}  // namespace
}  // namespace tarvex

BENCHMARK_MAIN();
