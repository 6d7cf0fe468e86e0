#include "imaging/screen_capture.h"

#include <pthread.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "imaging/image_loader.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarvex {

// Fields the constructor found no match for are still zero, so they fail these tests too. The
// depth is tested first: depth 30 is refused there even when its pixels take 32 bits.
std::string UnsupportedFormatReason(const CapturedPixelFormat& format) {
  if (format.depth != 24 && format.depth != 32) {
    return "its root window has depth " + std::to_string(format.depth) +
           "; the capture reads depths 24 and 32";
  }
  if (format.bitsPerPixel != 32) {
    return "its pixels of depth " + std::to_string(format.depth) + " take " +
           std::to_string(format.bitsPerPixel) +
           " bits; the capture reads 32-bit pixels";
  }
  if (format.redMask != 0xFF0000 || format.greenMask != 0xFF00 ||
      format.blueMask != 0xFF) {
    return "its colour masks are not 8 bits a channel in the usual order";
  }
  return "";
}

std::string InvalidDisplayNameReason(const std::string& display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string::npos) {
    return "it has no \":\" before the display number";
  }
  const std::string numbers = display.substr(colon + 1);
  const std::size_t dot = numbers.find('.');
  const auto decimal = [](const std::string& text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  if (!decimal(numbers.substr(0, dot))) {
    return "its display number \"" + numbers.substr(0, dot) +
           "\" is not a decimal number";
  }
  if (dot != std::string::npos && !decimal(numbers.substr(dot + 1))) {
    return "its screen number \"" + numbers.substr(dot + 1) +
           "\" is not a decimal number";
  }
  return "";
}

namespace {

// Converts pixels [from, width) of one row; in memory a pixel is blue,
// green, red, unused (least significant byte first) or the reverse.
void ConvertPixels(const std::uint8_t* row, std::size_t from, std::size_t width,
                   bool mostSignificantFirst, std::uint8_t* to) {
  // A pixel 0x00RRGGBB lies in memory as BB GG RR 00 with the least significant byte first, and as
  // 00 RR GG BB with the most significant first, so blue is at offset 0 or 3.
  const int blue = mostSignificantFirst ? 3 : 0;
  const int green = mostSignificantFirst ? 2 : 1;
  const int red = mostSignificantFirst ? 1 : 2;
  for (std::size_t x = from; x < width; ++x) {
    to[3 * x] = row[4 * x + blue];
    to[3 * x + 1] = row[4 * x + green];
    to[3 * x + 2] = row[4 * x + red];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step: one shuffle drops the unused bytes. Writes 16 bytes
// for 12, so it stops four pixels before the row's end.
__attribute__((target("ssse3"))) void ConvertRowsShuffled(
    const std::uint8_t* pixels, std::size_t rowBytes, bool mostSignificantFirst,
    ImageDescriptor& image) {
  // Each entry names the source byte for that place in the result; -1 writes a zero. The four
  // trailing zeros land on pixels that the next step or ConvertPixels then overwrites.
  const __m128i order = mostSignificantFirst
                            ? _mm_setr_epi8(3, 2, 1, 7, 6, 5, 11, 10, 9, 15, 14,
                                            13, -1, -1, -1, -1)
                            : _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13,
                                            14, -1, -1, -1, -1);
  const auto width = static_cast<std::size_t>(image.width);
  for (std::int32_t y = 0; y < image.height; ++y) {
    const std::uint8_t* row = pixels + rowBytes * static_cast<std::size_t>(y);
    std::uint8_t* to = image.Pixel(0, y);
    std::size_t x = 0;
    // The bound keeps the 16-byte store inside the row. At width 10 the steps start at 0 and 4,
    // the second filling bytes 12 to 27 of 30, and pixels 8 and 9 are left over. Adding to x, not
    // subtracting from the unsigned width, keeps narrow rows from wrapping round.
    for (; x + 5 < width; x += 4) {
      const __m128i four =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 4 * x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x),
                       _mm_shuffle_epi8(four, order));
    }
    ConvertPixels(row, x, width, mostSignificantFirst, to);
  }
}
#endif

}  // namespace

void ConvertCapturedRows(const std::uint8_t* pixels, std::size_t rowBytes,
                         const CapturedPixelFormat& format,
                         ImageDescriptor& image) {
#if defined(__x86_64__) || defined(__i386__)
  // Asked at run time because only the shuffled function is compiled for SSSE3; other processors
  // take the plain loop below.
  if (__builtin_cpu_supports("ssse3")) {
    ConvertRowsShuffled(pixels, rowBytes, format.mostSignificantFirst, image);
    return;
  }
#endif
  for (std::int32_t y = 0; y < image.height; ++y) {
    ConvertPixels(pixels + rowBytes * static_cast<std::size_t>(y), 0,
                  static_cast<std::size_t>(image.width),
                  format.mostSignificantFirst, image.Pixel(0, y));
  }
}

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
  }
};

// A reply or error that libxcb allocated, freed with free().
template <class T>
struct Freed {
  void operator()(T* block) const { std::free(block); }
};
template <class T>
using XcbBlock = std::unique_ptr<T, Freed<T>>;

// "10 s", "0.2 s".
std::string SecondsText(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  return count % 1000 == 0 ? std::to_string(count / 1000) + " s"
                           : std::to_string(count / 1000) + "." +
                                 std::to_string(count % 1000 / 100) + " s";
}

// A connection made on a thread of its own: the setup's answer is read with
// blocking calls that no timeout reaches. The thread that gives up on it
// leaves the connection to the connecting thread, which closes it.
struct PendingConnection {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  xcb_connection_t* connection = nullptr;
  int screen = 0;
};

// Returns the connection `connect` makes (with its screen number in
// `screen`), waiting at most `options.replyTimeout`. Throws CaptureError
// (kNoDisplay when the server does not answer in time, kInterrupted).
xcb_connection_t* ConnectWithin(
    const std::function<xcb_connection_t*(int*)>& connect,
    const std::string& name, const CaptureOptions& options, int* screen) {
  auto pending = std::make_shared<PendingConnection>();
  try {
    std::thread([pending, connect] {
      int number = 0;
      xcb_connection_t* connection = connect(&number);
      const std::lock_guard<std::mutex> lock(pending->mutex);
      if (pending->abandoned) {
        xcb_disconnect(connection);
        return;
      }
      pending->connection = connection;
      pending->screen = number;
      pending->done = true;
      pending->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: connect here, without a bound.
    return connect(screen);
  }
  // Short slices, so that a stop asked for by a signal ends the wait.
  const auto deadline = std::chrono::steady_clock::now() + options.replyTimeout;
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline || (options.stopRequested && options.stopRequested())) {
      pending->abandoned = true;
      if (now >= deadline) {
        throw CaptureError(CaptureFailure::kNoDisplay,
                           "cannot open display \"" + name +
                               "\": the server did not answer within " +
                               SecondsText(options.replyTimeout));
      }
      throw CaptureError(
          CaptureFailure::kInterrupted,
          "stopped while connecting to display \"" + name + "\"");
    }
    pending->finished.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(
                  deadline - now, std::chrono::milliseconds(50)));
  }
  *screen = pending->screen;
  return pending->connection;
}

std::string ConnectionProblem(int error) {
  switch (error) {
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name cannot be read";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_ERROR:
      return "no X server answers there (is it running, and may this user "
             "connect to it?)";
    default:
      return "the connection was refused (error " + std::to_string(error) + ")";
  }
}

}  // namespace

// Holds back SIGPIPE on this thread while it lives, and drops one that a
// write to a closed connection raised meanwhile: the library writes to its
// socket with plain writes, and a server that went away, or a socket the
// watchdog shut, must fail the capture, not end the program.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    pendingBefore_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!pendingBefore_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec none{};
      sigtimedwait(&pipe_, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
  bool pendingBefore_ = false;
};

// How a guarded wait ended.
enum class WaitEnd { kAnswered, kTimedOut, kStopped };

// Ends a wait of the library's on the server, which blocks in calls no
// timeout reaches (a reply that stops halfway is read to its end), by
// shutting the connection's socket down once the wait has lasted the
// timeout or a stop is asked for: the library's read then ends, and the
// connection with it.
class Watchdog {
 public:
  Watchdog(int descriptor, std::chrono::milliseconds timeout,
           std::function<bool()> stopRequested)
      : descriptor_(descriptor),
        timeout_(timeout),
        stopRequested_(std::move(stopRequested)),
        thread_([this] { Watch(); }) {}
  ~Watchdog() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // Runs `wait`, which waits on the server, and returns how it ended.
  template <class Wait>
  WaitEnd Guard(Wait wait) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      deadline_ = std::chrono::steady_clock::now() + timeout_;
      armed_ = true;
      end_ = WaitEnd::kAnswered;
    }
    changed_.notify_all();
    wait();
    const std::lock_guard<std::mutex> lock(mutex_);
    armed_ = false;
    return end_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!quit_) {
      if (!armed_ || end_ != WaitEnd::kAnswered) {
        changed_.wait(lock);
        continue;
      }
      // Short slices, so that a stop asked for by a signal ends the wait.
      const auto now = std::chrono::steady_clock::now();
      changed_.wait_for(lock,
                        std::min<std::chrono::steady_clock::duration>(
                            deadline_ - now, std::chrono::milliseconds(50)));
      if (quit_ || !armed_ || end_ != WaitEnd::kAnswered) continue;
      if (std::chrono::steady_clock::now() >= deadline_) {
        end_ = WaitEnd::kTimedOut;
      } else if (stopRequested_ && stopRequested_()) {
        end_ = WaitEnd::kStopped;
      } else {
        continue;
      }
      shutdown(descriptor_, SHUT_RDWR);
    }
  }

  const int descriptor_;
  const std::chrono::milliseconds timeout_;
  const std::function<bool()> stopRequested_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point deadline_;
  bool armed_ = false;
  bool quit_ = false;
  WaitEnd end_ = WaitEnd::kAnswered;
  std::thread thread_;
};

struct ScreenCapture::Connection {
  std::string name;
  CaptureOptions options;
  std::unique_ptr<xcb_connection_t, ConnectionCloser> x;
  xcb_window_t root = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  CapturedPixelFormat format;
  std::size_t rowBytes = 0;
  // The shared segment, attached here and by the server: the server writes
  // each capture into it.
  bool shared = false;
  void* sharedAddress = nullptr;
  xcb_shm_seg_t segment = 0;
  // Bounds every wait on the server; none where no thread could be started.
  std::unique_ptr<Watchdog> watchdog;

  ~Connection() {
    if (shared) xcb_shm_detach(x.get(), segment);
    // Tested apart from shared: the mapping also exists when the server refused to attach the
    // segment.
    if (sharedAddress != nullptr) shmdt(sharedAddress);
  }

  // Runs `wait`, a call of the library's that waits on the server, for at
  // most the timeout. Throws CaptureError (kFailed when no answer came in
  // time, kInterrupted).
  template <class Wait>
  void Guarded(Wait wait) {
    const auto held = [&wait] {
      const PipeSignalHeld pipeHeld;
      wait();
    };
    WaitEnd end = WaitEnd::kAnswered;
    if (watchdog) {
      end = watchdog->Guard(held);
    } else {
      held();
    }
    if (end == WaitEnd::kStopped) {
      throw CaptureError(CaptureFailure::kInterrupted,
                         "stopped while waiting for display \"" + name + "\"");
    }
    if (end == WaitEnd::kTimedOut) {
      throw CaptureError(CaptureFailure::kFailed,
                         "display \"" + name +
                             "\" stopped answering: no answer within " +
                             SecondsText(options.replyTimeout));
    }
  }

  // Returns the reply to request `sequence` (null with `error` set, or null
  // alone when the connection broke), waiting as Guarded does.
  void* AwaitReply(unsigned sequence, xcb_generic_error_t** error) {
    void* reply = nullptr;
    try {
      Guarded([&] { reply = xcb_wait_for_reply(x.get(), sequence, error); });
    } catch (const CaptureError&) {
      std::free(reply);
      std::free(*error);
      *error = nullptr;
      throw;
    }
    return reply;
  }

  // Sets up the shared segment; leaves `shared` false when the display
  // will not share memory with this process.
  void ShareMemory() {
    const xcb_query_extension_reply_t* extension = nullptr;
    Guarded([&] { extension = xcb_get_extension_data(x.get(), &xcb_shm_id); });
    if (extension == nullptr || !extension->present) return;
    const std::size_t bytes = rowBytes * height;
    // Readable and writable by this user alone. It is marked for removal
    // before the server hears of it: the server may still attach it by its
    // identifier while this process has it attached, and it goes away with
    // the last of the two, however this process ends.
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* address = shmat(id, nullptr, 0);
    shmctl(id, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return;
    sharedAddress = address;
    segment = xcb_generate_id(x.get());
    const xcb_void_cookie_t attach = xcb_shm_attach_checked(
        x.get(), segment, static_cast<std::uint32_t>(id), 0);
    xcb_generic_error_t* attachError = nullptr;
    Guarded([&] { attachError = xcb_request_check(x.get(), attach); });
    const XcbBlock<xcb_generic_error_t> error(attachError);
    shared = error == nullptr && xcb_connection_has_error(x.get()) == 0;
  }
};

ScreenCapture::ScreenCapture(const std::string& display, CaptureOptions options)
    : connection_(std::make_unique<Connection>()) {
  Connection& c = *connection_;
  c.options = std::move(options);
  const int socket = c.options.connectedSocket;
  const char* environment = std::getenv("DISPLAY");
  c.name =
      !display.empty() ? display : (environment != nullptr ? environment : "");
  if (c.name.empty() && socket < 0) {
    throw CaptureError(CaptureFailure::kNoDisplay,
                       "no display named, and $DISPLAY is not set");
  }
  if (const std::string invalid = InvalidDisplayNameReason(c.name);
      !invalid.empty() && socket < 0) {
    throw CaptureError(CaptureFailure::kNoDisplay,
                       "cannot open display \"" + c.name + "\": " + invalid +
                           " (a display is named [host]:number[.screen])");
  }
  const auto watchdogOn = [&c](int descriptor) {
    try {
      c.watchdog = std::make_unique<Watchdog>(
          descriptor, c.options.replyTimeout, c.options.stopRequested);
    } catch (const std::system_error&) {
      // No thread to spare: the waits go unbounded.
    }
  };
  int screenNumber = 0;
  if (socket >= 0) {
    // The socket is known: the setup's wait is guarded like any other.
    watchdogOn(socket);
    const auto connect = [&] {
      const PipeSignalHeld held;
      c.x.reset(xcb_connect_to_fd(socket, nullptr));
    };
    const WaitEnd end = c.watchdog ? c.watchdog->Guard(connect)
                                   : (connect(), WaitEnd::kAnswered);
    if (end == WaitEnd::kStopped) {
      throw CaptureError(
          CaptureFailure::kInterrupted,
          "stopped while connecting to display \"" + c.name + "\"");
    }
    if (end == WaitEnd::kTimedOut) {
      throw CaptureError(CaptureFailure::kNoDisplay,
                         "cannot open display \"" + c.name +
                             "\": the server did not answer within " +
                             SecondsText(c.options.replyTimeout));
    }
  } else {
    c.x.reset(ConnectWithin(
        [name = c.name](int* number) {
          return xcb_connect(name.c_str(), number);
        },
        c.name, c.options, &screenNumber));
  }
  if (const int error = xcb_connection_has_error(c.x.get())) {
    throw CaptureError(
        CaptureFailure::kNoDisplay,
        "cannot open display \"" + c.name + "\": " + ConnectionProblem(error));
  }
  if (!c.watchdog) watchdogOn(xcb_get_file_descriptor(c.x.get()));
  const xcb_setup_t* setup = xcb_get_setup(c.x.get());
  // The server's counts of screens, formats, depths and visuals are walked
  // only as far as the setup it sent reaches.
  const auto* setupEnd = reinterpret_cast<const std::uint8_t*>(setup) + 8 +
                         std::size_t{4} * setup->length;
  const auto fits = [setupEnd](const void* at, std::size_t bytes) {
    const auto* start = static_cast<const std::uint8_t*>(at);
    return start <= setupEnd &&
           static_cast<std::size_t>(setupEnd - start) >= bytes;
  };
  const auto malformed = [&c] {
    return CaptureError(CaptureFailure::kNoDisplay,
                        "cannot open display \"" + c.name +
                            "\": the server's description of its screens "
                            "does not fit in what it sent");
  };
  if (!fits(setup, sizeof *setup)) throw malformed();
  // The protocol promises requests of 4096 units at least; a server that
  // offers fewer has the library ask for longer ones without end.
  if (setup->maximum_request_length < 4096) {
    throw CaptureError(CaptureFailure::kNoDisplay,
                       "cannot open display \"" + c.name +
                           "\": the server takes requests of at most " +
                           std::to_string(setup->maximum_request_length) +
                           " units, fewer than the protocol's 4096");
  }
  const xcb_format_iterator_t formats =
      xcb_setup_pixmap_formats_iterator(setup);
  if (!fits(formats.data,
            sizeof(xcb_format_t) * static_cast<std::size_t>(formats.rem))) {
    throw malformed();
  }
  // Each screen: its fixed part, then its depths, each with its visuals.
  const auto screenFits = [&fits](const xcb_screen_t* screen) {
    if (!fits(screen, sizeof *screen)) return false;
    const auto* depth = reinterpret_cast<const xcb_depth_t*>(screen + 1);
    for (int n = 0; n < screen->allowed_depths_len; ++n) {
      if (!fits(depth, sizeof *depth) ||
          !fits(depth + 1,
                sizeof(xcb_visualtype_t) * std::size_t{depth->visuals_len})) {
        return false;
      }
      depth = reinterpret_cast<const xcb_depth_t*>(
          reinterpret_cast<const xcb_visualtype_t*>(depth + 1) +
          depth->visuals_len);
    }
    return true;
  };
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int n = 0; screens.rem > 0; ++n) {
    if (!screenFits(screens.data)) throw malformed();
    if (n == screenNumber) break;
    xcb_screen_next(&screens);
  }
  if (screens.rem <= 0) {
    throw CaptureError(CaptureFailure::kNoDisplay,
                       "display \"" + c.name + "\" has no screen " +
                           std::to_string(screenNumber));
  }
  const xcb_screen_t* screen = screens.data;
  c.root = screen->root;
  c.width = screen->width_in_pixels;
  c.height = screen->height_in_pixels;
  c.format.depth = screen->root_depth;
  c.format.mostSignificantFirst =
      setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
  for (xcb_format_iterator_t format = formats; format.rem > 0;
       xcb_format_next(&format)) {
    if (format.data->depth == screen->root_depth) {
      c.format.bitsPerPixel = format.data->bits_per_pixel;
    }
  }
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen);
       depths.rem > 0; xcb_depth_next(&depths)) {
    for (xcb_visualtype_iterator_t visuals =
             xcb_depth_visuals_iterator(depths.data);
         visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      if (visuals.data->visual_id == screen->root_visual) {
        c.format.redMask = visuals.data->red_mask;
        c.format.greenMask = visuals.data->green_mask;
        c.format.blueMask = visuals.data->blue_mask;
      }
    }
  }
  const std::string unsupported = UnsupportedFormatReason(c.format);
  if (!unsupported.empty()) {
    throw CaptureError(
        CaptureFailure::kUnsupportedFormat,
        "cannot capture display \"" + c.name + "\": " + unsupported);
  }
  if (c.width == 0 || c.height == 0) {
    throw CaptureError(CaptureFailure::kUnsupportedFormat,
                       "cannot capture display \"" + c.name +
                           "\": its root window has no pixels (" +
                           std::to_string(c.width) + " x " +
                           std::to_string(c.height) + ")");
  }
  if (std::int64_t{c.width} * c.height * 3 > kMaxPixelBlockBytes) {
    throw CaptureError(CaptureFailure::kUnsupportedFormat,
                       "cannot capture display \"" + c.name +
                           "\": its root window of " + std::to_string(c.width) +
                           " x " + std::to_string(c.height) +
                           " pixels is larger than an image may be");
  }
  c.rowBytes = std::size_t{c.width} * 4;
  try {
    if (c.options.sharedMemory) c.ShareMemory();
  } catch (const CaptureError& error) {
    // The server stopped answering while the connection was set up.
    throw CaptureError(error.failure == CaptureFailure::kFailed
                           ? CaptureFailure::kNoDisplay
                           : error.failure,
                       std::string("cannot open display: ") + error.what());
  }
  if (xcb_connection_has_error(c.x.get()) != 0) {
    throw CaptureError(
        CaptureFailure::kNoDisplay,
        "cannot open display \"" + c.name + "\": the connection broke off");
  }
}

// Defined here, where Connection is complete, as destroying the unique_ptr requires.
ScreenCapture::~ScreenCapture() = default;

ImageDescriptor ScreenCapture::Capture() {
  Connection& c = *connection_;
  xcb_generic_error_t* rawError = nullptr;
  const std::uint8_t* pixels = nullptr;
  XcbBlock<xcb_shm_get_image_reply_t> sharedReply;
  XcbBlock<xcb_get_image_reply_t> plainReply;
  if (c.shared) {
    sharedReply.reset(static_cast<xcb_shm_get_image_reply_t*>(
        c.AwaitReply(xcb_shm_get_image(c.x.get(), c.root, 0, 0, c.width,
                                       c.height, ~std::uint32_t{0},
                                       XCB_IMAGE_FORMAT_Z_PIXMAP, c.segment, 0)
                         .sequence,
                     &rawError)));
    pixels = static_cast<const std::uint8_t*>(c.sharedAddress);
  } else {
    plainReply.reset(static_cast<xcb_get_image_reply_t*>(
        c.AwaitReply(xcb_get_image(c.x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root,
                                   0, 0, c.width, c.height, ~std::uint32_t{0})
                         .sequence,
                     &rawError)));
    if (plainReply != nullptr) {
      if (static_cast<std::size_t>(xcb_get_image_data_length(
              plainReply.get())) < c.rowBytes * c.height) {
        throw CaptureError(
            CaptureFailure::kFailed,
            "display \"" + c.name + "\" sent a shorter image than its screen");
      }
      pixels = xcb_get_image_data(plainReply.get());
    }
  }
  const XcbBlock<xcb_generic_error_t> error(rawError);
  if (error != nullptr || (sharedReply == nullptr && plainReply == nullptr)) {
    std::string why = "the connection broke off";
    if (error != nullptr) {
      why =
          "the server answered with error " + std::to_string(error->error_code);
    } else if (const int code = xcb_connection_has_error(c.x.get())) {
      why = ConnectionProblem(code);
    }
    throw CaptureError(CaptureFailure::kFailed,
                       "cannot capture display \"" + c.name + "\": " + why);
  }
  ImageDescriptor image = MakeImageDescriptor(c.width, c.height);
  ConvertCapturedRows(pixels, c.rowBytes, c.format, image);
  return image;
}

const std::string& ScreenCapture::DisplayName() const {
  return connection_->name;
}

int ScreenCapture::Depth() const { return connection_->format.depth; }

bool ScreenCapture::SharedMemory() const { return connection_->shared; }

}  // namespace tarvex
