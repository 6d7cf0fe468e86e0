// The live screen as an image: the root window of an X11 display, captured
// through the MIT shared-memory extension with libxcb, or with a plain
// GetImage where the display cannot share memory with this process (another
// user's server, another machine). Wayland and the layout of several
// monitors are not handled: the root window is captured whole, as one image.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "imaging/image_descriptor.h"

namespace tarvex {

// Why a capture failed, each with an exit status of its own.
enum class CaptureFailure {
  kNoDisplay,          // the display cannot be opened
  kUnsupportedFormat,  // its root window's pixels are not 24- or 32-bit
  kFailed,             // the display refused or broke off the capture, or
                       // stopped answering
  kInterrupted,        // a signal asked the program to stop meanwhile
};

class CaptureError : public std::runtime_error {
 public:
  CaptureError(CaptureFailure failure, const std::string& message)
      : std::runtime_error(message), failure(failure) {}
  CaptureFailure failure;
};

// How the display lays out one pixel of its root window in a Z-format
// image.
struct CapturedPixelFormat {
  int depth = 0;
  int bitsPerPixel = 0;
  std::uint32_t redMask = 0;
  std::uint32_t greenMask = 0;
  std::uint32_t blueMask = 0;
  bool mostSignificantFirst = false;  // the image byte order
};

// Returns why pixels of `format` cannot be read, or an empty text when
// they can: depth 24 or 32, 32 bits a pixel, 8 bits a channel in the usual
// masks (red 0xFF0000, green 0xFF00, blue 0xFF), either byte order.
std::string UnsupportedFormatReason(const CapturedPixelFormat& format);

// Converts `image.height` rows of 32-bit pixels of `format`, `rowBytes`
// apart, to the engine's BGR pixels of `image`. Requires a supported
// format.
void ConvertCapturedRows(const std::uint8_t* pixels, std::size_t rowBytes,
                         const CapturedPixelFormat& format,
                         ImageDescriptor& image);

// Returns why `display` is no X display name, or an empty text when it is
// one: [protocol/][host]:number[.screen], both numbers in decimal digits.
std::string InvalidDisplayNameReason(const std::string& display);

// How a capture talks to its server.
struct CaptureOptions {
  // The longest one answer of the server may take, the connection's setup
  // included; then the capture fails.
  std::chrono::milliseconds replyTimeout{10000};
  // Asked whenever a signal interrupts a wait: true ends the wait with
  // CaptureError(kInterrupted).
  std::function<bool()> stopRequested;
  // Whether the MIT shared-memory extension may be used.
  bool sharedMemory = true;
  // A socket already connected to the server, which the capture then owns
  // (the display name only names it in messages); -1: connect to the
  // display.
  int connectedSocket = -1;
};

// A connection to one display, kept from one capture to the next, with its
// shared-memory segment.
class ScreenCapture {
 public:
  // Connects to `display` (":1", "host:0.0"; empty: $DISPLAY). Throws
  // CaptureError (kNoDisplay, kUnsupportedFormat, kInterrupted),
  // std::bad_alloc.
  explicit ScreenCapture(const std::string& display,
                         CaptureOptions options = {});
  ~ScreenCapture();
  ScreenCapture(const ScreenCapture&) = delete;
  ScreenCapture& operator=(const ScreenCapture&) = delete;

  // Returns the root window as it is now. Throws CaptureError (kFailed,
  // kInterrupted), std::bad_alloc.
  ImageDescriptor Capture();

  const std::string& DisplayName() const;
  int Depth() const;
  bool SharedMemory() const;  // false: plain GetImage requests

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace tarvex
