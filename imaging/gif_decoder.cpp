// GIF through giflib: the first frame, placed on the logical screen, which is
// otherwise filled with the background colour. Transparency is ignored, so a
// transparent index shows its palette colour.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/decoders.h"
#include "imaging/gdip_exception.h"

namespace tarvex {
namespace {

int ReadFromFile(GifFileType* gif, GifByteType* out, int length) {
  return static_cast<int>(
      static_cast<FileCursor*>(gif->UserData)
          ->Read(out, static_cast<std::size_t>(std::max(length, 0))));
}

struct GifReader {
  explicit GifReader(FileCursor* source) {
    int error = 0;
    gif = DGifOpen(source, ReadFromFile, &error);
    if (gif == nullptr) {
      if (error == D_GIF_ERR_NOT_ENOUGH_MEM) throw std::bad_alloc();
      throw GDIPException(kGenericError);
    }
  }
  ~GifReader() {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
  GifReader(const GifReader&) = delete;
  GifReader& operator=(const GifReader&) = delete;
  GifFileType* gif;
};

void Check(int giflibResult) {
  if (giflibResult != GIF_OK) throw GDIPException(kGenericError);
}

void SkipExtension(GifFileType* gif) {
  int code = 0;
  GifByteType* block = nullptr;
  Check(DGifGetExtension(gif, &code, &block));
  while (block != nullptr) Check(DGifGetExtensionNext(gif, &block));
}

void StoreColor(const ColorMapObject* colors, int index, std::uint8_t* bgr) {
  if (colors == nullptr || index >= colors->ColorCount) {
    bgr[0] = bgr[1] = bgr[2] = 0;
    return;
  }
  const GifColorType& color = colors->Colors[index];
  bgr[0] = color.Blue;
  bgr[1] = color.Green;
  bgr[2] = color.Red;
}

// Decodes the frame described by gif->Image onto `image`, clipped to it.
void ReadFrame(GifFileType* gif, ImageDescriptor& image) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colors =
      frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || frame.Width <= 0 || frame.Height <= 0) {
    throw GDIPException(kGenericError);
  }
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
  // Interlaced frames store rows in four passes.
  static constexpr int kPassStart[] = {0, 4, 2, 1};
  static constexpr int kPassStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kPassStart[pass] : 0;
    const int step = frame.Interlace ? kPassStep[pass] : 1;
    for (int row = start; row < frame.Height; row += step) {
      Check(DGifGetLine(gif, line.data(), frame.Width));
      const std::int64_t y = std::int64_t{frame.Top} + row;
      if (y < 0 || y >= image.height) continue;
      for (int column = 0; column < frame.Width; ++column) {
        const std::int64_t x = std::int64_t{frame.Left} + column;
        if (x < 0 || x >= image.width) continue;
        StoreColor(colors, line[column],
                   image.Pixel(static_cast<std::int32_t>(x),
                               static_cast<std::int32_t>(y)));
      }
    }
  }
}

// Paints the logical screen outside the frame just read with the background
// colour; only now, so that a file that ends early costs no memory.
void FillBackground(GifFileType* gif, ImageDescriptor& image) {
  std::uint8_t background[3] = {0, 0, 0};
  StoreColor(gif->SColorMap, gif->SBackGroundColor, background);
  if (background[0] == 0 && background[1] == 0 && background[2] == 0) return;
  // One row of the colour, then copies of its pieces: memory speed, whatever
  // the screen's size.
  const std::size_t rowBytes = static_cast<std::size_t>(image.width) * 3;
  std::vector<std::uint8_t> row(rowBytes);
  for (std::size_t at = 0; at < rowBytes; at += 3) {
    std::memcpy(row.data() + at, background, 3);
  }
  const GifImageDesc& frame = gif->Image;
  // The frame's columns, clipped to the screen.
  const std::int64_t left =
      std::clamp<std::int64_t>(frame.Left, 0, image.width);
  const std::int64_t right = std::clamp<std::int64_t>(
      std::int64_t{frame.Left} + frame.Width, left, image.width);
  for (std::int32_t y = 0; y < image.height; ++y) {
    std::uint8_t* out = image.Pixel(0, y);
    const bool frameRow =
        y >= frame.Top && y - std::int64_t{frame.Top} < frame.Height;
    if (!frameRow) {
      std::memcpy(out, row.data(), rowBytes);
      continue;
    }
    std::memcpy(out, row.data(), static_cast<std::size_t>(left) * 3);
    std::memcpy(out + right * 3, row.data(),
                static_cast<std::size_t>(image.width - right) * 3);
  }
}

}  // namespace

ImageDescriptor DecodeGif(const ImageFile& file) {
  FileCursor cursor(file);
  GifReader reader(&cursor);
  GifFileType* gif = reader.gif;
  ImageDescriptor image = MakeCheckedImage(file, gif->SWidth, gif->SHeight);

  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    Check(DGifGetRecordType(gif, &record));
    switch (record) {
      case IMAGE_DESC_RECORD_TYPE:
        Check(DGifGetImageDesc(gif));
        ReadFrame(gif, image);
        FillBackground(gif, image);
        return image;
      case EXTENSION_RECORD_TYPE:
        SkipExtension(gif);
        break;
      default:  // the end of the file before any frame
        throw GDIPException(kGenericError);
    }
  }
}

}  // namespace tarvex
