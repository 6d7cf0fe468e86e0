#include "imaging/png_unfilter.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/spin_wait.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace tarvex {

bool UnfilterRow(std::uint8_t filter, std::uint8_t* row,
                 const std::uint8_t* prior, std::size_t length,
                 std::size_t bpp) {
  switch (filter) {
    case kFilterNone:
      return true;
    case kFilterSub:
      for (std::size_t i = bpp; i < length; ++i) row[i] += row[i - bpp];
      return true;
    case kFilterUp:
      for (std::size_t i = 0; i < length; ++i) row[i] += prior[i];
      return true;
    case kFilterAverage:
      for (std::size_t i = 0; i < bpp; ++i) row[i] += prior[i] >> 1;
      for (std::size_t i = bpp; i < length; ++i) {
        row[i] += static_cast<std::uint8_t>((row[i - bpp] + prior[i]) >> 1);
      }
      return true;
    case kFilterPaeth:
      // Left and upper left are zero for the first pixel.
      for (std::size_t i = 0; i < bpp; ++i) row[i] += prior[i];
      for (std::size_t i = bpp; i < length; ++i) {
        row[i] += static_cast<std::uint8_t>(
            Paeth(row[i - bpp], prior[i], prior[i - bpp]));
      }
      return true;
    default:
      return false;
  }
}

bool UnfilterToBgrByRows(const FilteredRows& rows, ImageDescriptor& image) {
  const std::size_t bpp = static_cast<std::size_t>(rows.channels);
  const std::size_t length = std::size_t{rows.width} * bpp;
  const std::vector<std::uint8_t> zeros(length, 0);
  const std::uint8_t* prior = zeros.data();
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    std::uint8_t* filtered = FilteredRowOf(rows, y);
    if (!UnfilterRow(filtered[0], filtered + 1, prior, length, bpp)) {
      return false;
    }
    CopyRowAsBgr(filtered + 1, rows.width, rows.channels,
                 image.Pixel(0, static_cast<std::int32_t>(y)));
    prior = filtered + 1;
  }
  return true;
}

namespace {

// Threads for an image of `bytes` filtered bytes: one below about a
// megabyte, where starting threads costs more than it saves; then up to
// one a processor this process may use, at most kMostThreads.
constexpr int kMostThreads = 8;
constexpr std::size_t kBytesAThread = std::size_t{1} << 20;

int ThreadsFor(std::size_t bytes) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int processors = 1;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    processors = std::max(CPU_COUNT(&allowed), 1);
  }
  const auto bySize = static_cast<int>(
      std::min<std::size_t>(bytes / kBytesAThread + 1, kMostThreads));
  return std::min(processors, bySize);
}

}  // namespace

// One image's work, shared by the calling thread and the crew's threads,
// which may still hold it after the image is done.
struct UnfilterCrew::Image {
  std::mutex mutex;
  std::condition_variable released;  // the work is given
  bool isReleased = false;
  std::function<void()> work;  // set before the release, never again
  std::exception_ptr failure;
  // Threads running the work or preparing the blocks, and whether the
  // calling thread has finished the work: none enters after that.
  std::atomic<int> inside{0};
  std::atomic<bool> closed{false};
  std::vector<std::pair<std::uint8_t*, std::size_t>> blocks;
  std::atomic<bool> blocksTaken{false};
};

struct UnfilterThreads::State {
  std::mutex mutex;
  std::condition_variable wake;                // a new image, or stopping
  std::uint64_t round = 0;                     // images given so far
  std::shared_ptr<UnfilterCrew::Image> image;  // the last one given
  bool stopping = false;
  int started = 0;  // threads started or being started
  std::vector<std::thread> threads;
};

namespace {

using CrewImage = UnfilterCrew::Image;
using ThreadState = UnfilterThreads::State;

void Leave(CrewImage& image) { CountDown(image.inside); }

// Entering and closing are sequentially consistent: either a thread sees
// the image closed and stays out, or the closing thread sees it inside and
// waits for it.
bool Enter(CrewImage& image) {
  image.inside.fetch_add(1);
  if (!image.closed.load()) return true;
  // Out again through Leave: the closing thread may already be waiting for
  // this one.
  Leave(image);
  return false;
}

// Closes the image and waits until no thread is inside: awake for up to a
// millisecond, as threads inside are mostly about to leave, then asleep.
void CloseAndWait(CrewImage& image) {
  image.closed.store(true);
  WaitUntilZero(image.inside, std::chrono::milliseconds(1));
}

// Has the kernel give the image's blocks their pages, a huge page at a
// time, until done or the image closes.
void PrepareBlocks(CrewImage& image) {
  if (!Enter(image)) return;
  constexpr std::size_t kPiece = std::size_t{2} << 20;
  for (const auto& [start, bytes] : image.blocks) {
    const std::size_t pages = bytes / 4096 * 4096;
    for (std::size_t at = 0; at < pages && !image.closed.load(); at += kPiece) {
      // The kernel gives the pages now, or at first touch where it cannot.
      madvise(start + at, std::min(kPiece, pages - at), MADV_POPULATE_WRITE);
    }
  }
  Leave(image);
}

// A crew thread's part in one image: the first to come prepares the
// blocks; each waits for the work and runs it unless the image has closed.
void TakePart(CrewImage& image) {
  if (!image.blocks.empty() && !image.blocksTaken.exchange(true)) {
    PrepareBlocks(image);
  }
  {
    std::unique_lock<std::mutex> lock(image.mutex);
    image.released.wait(lock, [&image] { return image.isReleased; });
  }
  if (!image.work || !Enter(image)) return;
  try {
    image.work();
  } catch (...) {
    const std::lock_guard<std::mutex> lock(image.mutex);
    if (!image.failure) image.failure = std::current_exception();
  }
  Leave(image);
}

// A kept thread: takes part in every image given after round `seen`.
void Serve(ThreadState& state, std::uint64_t seen) {
  for (;;) {
    std::shared_ptr<CrewImage> image;
    {
      std::unique_lock<std::mutex> lock(state.mutex);
      state.wake.wait(lock,
                      [&] { return state.stopping || state.round != seen; });
      if (state.stopping) return;
      seen = state.round;
      image = state.image;
    }
    // The calling thread wakes one thread, the first awake the others: the
    // calling thread inflates meanwhile instead of waking each.
    state.wake.notify_all();
    if (image != nullptr) TakePart(*image);
  }
}

// Starts `count` threads that take part from round `seen` on: one here,
// which starts the others, so that starting them does not hold up the
// caller. Threads that cannot be started are not counted.
void StartThreads(ThreadState& state, int count, std::uint64_t seen) {
  const auto notStarted = [&state](int missing) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.started -= missing;
  };
  try {
    std::thread first([&state, count, seen, notStarted] {
      // Registered while it runs, so the set's destructor, which joins it,
      // joins these too.
      for (int n = 1; n < count; ++n) {
        try {
          std::thread other([&state, seen] { Serve(state, seen); });
          const std::lock_guard<std::mutex> lock(state.mutex);
          state.threads.push_back(std::move(other));
        } catch (const std::system_error&) {
          notStarted(count - n);  // the threads started take their share
          break;
        }
      }
      Serve(state, seen);
    });
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.threads.push_back(std::move(first));
  } catch (const std::system_error&) {
    notStarted(count);  // unfiltered by the threads there are
  }
}

}  // namespace

UnfilterThreads::UnfilterThreads() : state_(std::make_unique<State>()) {
  // Registering a thread must not fail once it runs.
  state_->threads.reserve(kMostThreads);
}

UnfilterThreads::~UnfilterThreads() {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // A thread starting others adds them until it ends: joined until none
  // is left.
  for (;;) {
    std::thread next;
    {
      const std::lock_guard<std::mutex> lock(state_->mutex);
      if (state_->threads.empty()) break;
      next = std::move(state_->threads.back());
      state_->threads.pop_back();
    }
    next.join();
  }
}

UnfilterCrew::UnfilterCrew(
    std::size_t filteredBytes,
    std::vector<std::pair<std::uint8_t*, std::size_t>> blocksToPrepare,
    UnfilterThreads* kept)
    : threads_(ThreadsFor(filteredBytes)) {
  if (threads_ < 2) return;
  if (kept == nullptr) kept = &own_.emplace();
  threadSet_ = kept;
  image_ = std::make_shared<Image>();
  image_->blocks = std::move(blocksToPrepare);
  ThreadState& state = *kept->state_;
  int missing = 0;
  std::uint64_t round = 0;
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    round = ++state.round;
    state.image = image_;
    missing = std::max(threads_ - 1 - state.started, 0);
    state.started += missing;
  }
  state.wake.notify_one();
  if (missing > 0) StartThreads(state, missing, round - 1);
}

UnfilterCrew::~UnfilterCrew() { Finish(nullptr); }

void UnfilterCrew::Finish(std::function<void()> work) {
  if (image_ == nullptr) {
    // No crew, or a second image: unfiltered here alone.
    if (work) work();
    return;
  }
  const std::shared_ptr<Image> image = std::move(image_);
  {
    const std::lock_guard<std::mutex> lock(image->mutex);
    image->work = std::move(work);
    image->isReleased = true;
  }
  image->released.notify_all();
  std::exception_ptr failure;
  try {
    if (image->work) image->work();
  } catch (...) {
    failure = std::current_exception();
  }
  CloseAndWait(*image);
  {
    // Threads woken from now on find no image, rather than this one's work
    // and what it refers to.
    ThreadState& state = *threadSet_->state_;
    const std::lock_guard<std::mutex> lock(state.mutex);
    if (state.image == image) state.image.reset();
  }
  if (!failure) failure = image->failure;
  if (failure) std::rethrow_exception(failure);
}

void UnfilterCrew::Run(std::function<void()> work) { Finish(std::move(work)); }

bool UnfilterToBgr(const FilteredRows& rows, ImageDescriptor& image) {
  UnfilterCrew crew(
      (1 + std::size_t{rows.width} * static_cast<std::size_t>(rows.channels)) *
      std::size_t{rows.height});
  return crew.UnfilterToBgr(rows, image);
}

}  // namespace tarvex
