// Undoing the row filters of 8-bit RGB and RGBA PNG image data, into the
// engine's BGR pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/image_descriptor.h"

namespace tarvex {

// The filter types of a PNG row (the byte before it).
enum PngFilter : std::uint8_t {
  kFilterNone = 0,
  kFilterSub = 1,
  kFilterUp = 2,
  kFilterAverage = 3,
  kFilterPaeth = 4,
};

// Returns whichever of the byte to the left, the one above and the one above
// to the left lies nearest to left + above - upperLeft, in that order on a
// tie.
inline int Paeth(int left, int above, int upperLeft) {
  const int toLeft =
      above - upperLeft < 0 ? upperLeft - above : above - upperLeft;
  const int toAbove =
      left - upperLeft < 0 ? upperLeft - left : left - upperLeft;
  const int both = left + above - 2 * upperLeft;
  const int toUpperLeft = both < 0 ? -both : both;
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return left;
  return toAbove <= toUpperLeft ? above : upperLeft;
}

// Undoes the filter of one row of `length` bytes in place; `prior` is the row
// above, unfiltered (zeros for the first). False for an unknown filter type.
bool UnfilterRow(std::uint8_t filter, std::uint8_t* row,
                 const std::uint8_t* prior, std::size_t length,
                 std::size_t bpp);

// The image data as inflated: `height` rows of a filter byte and
// width * channels bytes (channels 3: RGB, 4: RGBA). `image` is
// width x height.
struct FilteredRows {
  std::uint8_t* bytes;
  std::uint32_t width;
  std::uint32_t height;
  int channels;
  // Whether the rows are the caller's scratch, to be inflated into again:
  // the threads that unfilter them then zero them once done (see
  // UnfilterGroups).
  bool scratch = false;
};

// Unfilters `rows` into `image` as BGR (alpha dropped), eight rows at a time
// as a wavefront: each row a pixel behind the one above, two rows to an SSE2
// register, or all eight in one where the processor has AVX-512, so that the
// rows' chains of dependent pixels overlap. With AVX-512, eight steps of the
// wavefront are loaded and stored at once, and two groups of eight rows run
// together, the lower one a few steps behind.
// RGBA rows are unfiltered in place first. False at an unknown filter type; the
// image is then partly written.
bool UnfilterToBgr(const FilteredRows& rows, ImageDescriptor& image);

// Threads kept for the unfilter from one image to the next (a caller's load
// memory holds them), so that later loads neither start threads nor wait
// for them to end: every thread started takes part in each later image's
// unfilter. Destroying the set stops and joins them.
class UnfilterThreads {
 public:
  UnfilterThreads();
  ~UnfilterThreads();
  UnfilterThreads(const UnfilterThreads&) = delete;
  UnfilterThreads& operator=(const UnfilterThreads&) = delete;

  struct State;  // shared with the threads

 private:
  friend class UnfilterCrew;
  std::unique_ptr<State> state_;
};

// The threads that unfilter one image with UnfilterToBgr, started ahead,
// while its rows are still being inflated: starting a thread takes tens to
// hundreds of microseconds, which would otherwise come after the inflate.
// Large images get up to 8 threads (one a megabyte of rows, at most one a
// processor this process may use), the calling one included: threads of
// their own, or the kept ones, started as needed.
class UnfilterCrew {
 public:
  // Threads for `filteredBytes` bytes of rows; none are started below about
  // a megabyte, or when the system will not start them. While they wait
  // for the rows, one of them has the kernel give `blocksToPrepare` (page
  // aligned) their pages, which the inflater and the unfilter would
  // otherwise stop for at their first touches; the kernel fills a page
  // once, whoever asks first, and never changes what was written into it.
  explicit UnfilterCrew(
      std::size_t filteredBytes,
      std::vector<std::pair<std::uint8_t*, std::size_t>> blocksToPrepare = {},
      UnfilterThreads* kept = nullptr);
  // Lets the threads go; threads of its own are joined.
  ~UnfilterCrew();
  UnfilterCrew(const UnfilterCrew&) = delete;
  UnfilterCrew& operator=(const UnfilterCrew&) = delete;

  // UnfilterToBgr on the crew's threads and the calling one. A second call
  // runs on the calling thread alone.
  bool UnfilterToBgr(const FilteredRows& rows, ImageDescriptor& image);

  // Runs `work` on the calling thread and on each of the crew's threads
  // that is awake before the calling thread has finished it, so `work` must
  // take its share from what is left; a thread woken later does not run
  // it. Returns once every thread that began it has finished; rethrows the
  // first exception.
  void Run(std::function<void()> work);

  struct Image;  // one image's work, shared with the threads

 private:
  void Finish(std::function<void()> work);

  int threads_;  // planned, the calling one included
  std::optional<UnfilterThreads> own_;
  UnfilterThreads* threadSet_ = nullptr;  // own_ or the kept ones
  std::shared_ptr<Image> image_;
};

// The same, a row at a time with UnfilterRow: the plain form.
bool UnfilterToBgrByRows(const FilteredRows& rows, ImageDescriptor& image);

// Returns row `y` of `rows`: its filter byte, then its filtered bytes.
inline std::uint8_t* FilteredRowOf(const FilteredRows& rows, std::uint32_t y) {
  return rows.bytes + (1 + std::size_t{rows.width} *
                               static_cast<std::size_t>(rows.channels)) *
                          y;
}

// Copies one row of `width` pixels of `channels` bytes, RGB first, into BGR.
inline void CopyRowAsBgr(const std::uint8_t* from, std::uint32_t width,
                         int channels, std::uint8_t* to) {
  for (std::uint32_t x = 0; x < width; ++x, from += channels, to += 3) {
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
  }
}

}  // namespace tarvex
