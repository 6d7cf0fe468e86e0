/*
 * Reads an X11 root window into BGR pixels over one kept connection. The constructor finds the
 * screen, collects its pixel layout, refuses layouts the converter cannot read, and then tries to
 * set up shared memory. Each capture asks the server for the whole window, through the segment if
 * it was attached and inside the reply otherwise, and both ways end in the same row conversion.
 * The window size and layout are read once, at connection, and reused by later captures.
 */
#include "imaging/screen_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <new>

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

// What one display needs between captures. The destructor's body runs before the members are
// destroyed, so x is still connected when the segment is detached.
struct ScreenCapture::Connection {
  std::string name;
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

  ~Connection() {
    if (shared) xcb_shm_detach(x.get(), segment);
    // Tested apart from shared: the mapping also exists when the server refused to attach the
    // segment.
    if (sharedAddress != nullptr) shmdt(sharedAddress);
  }

  // Sets up the shared segment; leaves `shared` false when the display
  // will not share memory with this process.
  void ShareMemory() {
    // This reply belongs to the connection and must not be freed, unlike the replies held in
    // XcbBlock.
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(x.get(), &xcb_shm_id);
    if (extension == nullptr || !extension->present) return;
    // The segment holds one full capture: 1920 x 1080 takes 7680 * 1080 = 8294400 bytes.
    const std::size_t bytes = rowBytes * height;
    // Readable and writable by this user alone; the server attaches it by
    // its identifier, and it is marked for removal as soon as the server
    // has, so that it goes away with the process however that ends.
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(id, IPC_RMID, nullptr);
      return;
    }
    // Stored before the server is asked, so that the destructor unmaps it whatever the answer is.
    sharedAddress = address;
    segment = xcb_generate_id(x.get());
    // The checked request waits for the server's answer, so the attach has succeeded or failed
    // before the segment is marked for removal. The last argument, 0, asks for a writable
    // attachment, which the server needs to store captures.
    const XcbBlock<xcb_generic_error_t> error(xcb_request_check(
        x.get(), xcb_shm_attach_checked(x.get(), segment,
                                        static_cast<std::uint32_t>(id), 0)));
    shmctl(id, IPC_RMID, nullptr);
    shared = error == nullptr;
  }
};

ScreenCapture::ScreenCapture(const std::string& display)
    : connection_(std::make_unique<Connection>()) {
  Connection& c = *connection_;
  const char* environment = std::getenv("DISPLAY");
  // The argument wins over the environment; a DISPLAY that is set but empty counts as no display.
  c.name =
      !display.empty() ? display : (environment != nullptr ? environment : "");
  if (c.name.empty()) {
    throw CaptureError(CaptureFailure::kNoDisplay,
                       "no display named, and $DISPLAY is not set");
  }
  int screenNumber = 0;
  // xcb_connect returns an object even on failure, so the error must be asked for, and the object
  // is disconnected either way.
  c.x.reset(xcb_connect(c.name.c_str(), &screenNumber));
  if (const int error = xcb_connection_has_error(c.x.get())) {
    throw CaptureError(
        CaptureFailure::kNoDisplay,
        "cannot open display \"" + c.name + "\": " + ConnectionProblem(error));
  }
  const xcb_setup_t* setup = xcb_get_setup(c.x.get());
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  // The display name chooses the screen: ":0.1" gives 1, so the iterator advances once. If the
  // display has a single screen, rem is then 0 and the check below throws.
  for (int n = 0; n < screenNumber && screens.rem > 0; ++n) {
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
  for (xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(setup);
       formats.rem > 0; xcb_format_next(&formats)) {
    if (formats.data->depth == screen->root_depth) {
      c.format.bitsPerPixel = formats.data->bits_per_pixel;
    }
  }
  // The channel masks belong to the root window's visual, which is found by its identifier among
  // the visuals of each depth.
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
  // X11 pads rows to 32 bits at most, so rows of 32-bit pixels have no padding. ShareMemory sizes
  // the segment from this value and must come after it.
  c.rowBytes = std::size_t{c.width} * 4;
  c.ShareMemory();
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
    // Waiting for the reply also ensures that the server has finished writing the segment before
    // it is read. The all-ones mask asks for every bit plane.
    sharedReply.reset(xcb_shm_get_image_reply(
        c.x.get(),
        xcb_shm_get_image(c.x.get(), c.root, 0, 0, c.width, c.height,
                          ~std::uint32_t{0}, XCB_IMAGE_FORMAT_Z_PIXMAP,
                          c.segment, 0),
        &rawError));
    pixels = static_cast<const std::uint8_t*>(c.sharedAddress);
  } else {
    plainReply.reset(xcb_get_image_reply(
        c.x.get(),
        xcb_get_image(c.x.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, c.root, 0, 0,
                      c.width, c.height, ~std::uint32_t{0}),
        &rawError));
    if (plainReply != nullptr) {
      // The conversion trusts rowBytes and height, so a shorter reply would make it read past the
      // data.
      if (static_cast<std::size_t>(xcb_get_image_data_length(
              plainReply.get())) < c.rowBytes * c.height) {
        throw CaptureError(
            CaptureFailure::kFailed,
            "display \"" + c.name + "\" sent a shorter image than its screen");
      }
      // Points into plainReply, which must therefore outlive the conversion.
      pixels = xcb_get_image_data(plainReply.get());
    }
  }
  const XcbBlock<xcb_generic_error_t> error(rawError);
  // No reply and no error means the connection itself failed, so its state supplies the reason. On
  // the shared path pixels is already set by now, but it is not read before this check.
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
  // Copies the pixels out of the segment, which the next shared capture overwrites.
  ConvertCapturedRows(pixels, c.rowBytes, c.format, image);
  return image;
}

const std::string& ScreenCapture::DisplayName() const {
  return connection_->name;
}

int ScreenCapture::Depth() const { return connection_->format.depth; }

bool ScreenCapture::SharedMemory() const { return connection_->shared; }

}  // namespace tarvex
