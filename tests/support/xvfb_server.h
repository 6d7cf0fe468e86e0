// A virtual X server (Debian's Xvfb) for the tests of the live capture, on a
// display number it picks itself, and a client that paints a known picture
// as its root window's background.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/image_descriptor.h"

namespace tarvex::testing {

class XvfbServer {
 public:
  // Starts Xvfb with one screen of width x height pixels of `depth` bits and
  // `more` arguments, and waits until it accepts connections. Throws
  // std::runtime_error when it cannot be started or does not get ready
  // within 30 s.
  XvfbServer(int width, int height, int depth,
             const std::vector<std::string>& more = {}) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
    fcntl(ready[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(ready[1]);
    const std::string screen = std::to_string(width) + "x" +
                               std::to_string(height) + "x" +
                               std::to_string(depth);
    std::vector<std::string> words = {"Xvfb", "-displayfd", fd, "-screen", "0",
                                      screen, "-nolisten", "tcp",
                                      // No reset when the last client
                                      // leaves: the painted root stays.
                                      "-noreset"};
    words.insert(words.end(), more.begin(), more.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    if (spawned != 0) {
      close(ready[0]);
      throw std::runtime_error("cannot start Xvfb (Debian's xvfb package): " +
                               std::string(strerror(spawned)));
    }
    // Xvfb writes its display number once it listens.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos &&
           poll(&wait, 1, 30000) > 0) {
      char buffer[16];
      const ssize_t got = read(ready[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
    close(ready[0]);
    if (number.find('\n') == std::string::npos) {
      Stop();
      throw std::runtime_error("Xvfb " + screen + " did not get ready");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& Display() const { return display_; }
  // The socket the server listens on, on this machine.
  std::string SocketPath() const {
    return "/tmp/.X11-unix/X" + display_.substr(1);
  }
  // Sends the server `signal` (SIGSTOP, SIGCONT, SIGKILL).
  void Signal(int signal) const { kill(pid_, signal); }

 private:
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
  std::string display_;
};

// A client of the server that paints the root window's background.
class RootPainter {
 public:
  explicit RootPainter(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(connection_.get()) != 0) {
      throw std::runtime_error("cannot connect to " + display);
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_.get())).data;
  }

  // Makes `picture` (BGR, at most the screen's size) the root window's
  // background from its top left corner; the rest stays black. Needs a
  // 24-bit screen, of 32-bit pixels least significant byte first.
  void Paint(const ImageDescriptor& picture) {
    xcb_connection_t* x = connection_.get();
    const std::uint16_t width = screen_->width_in_pixels;
    const std::uint16_t height = screen_->height_in_pixels;
    const xcb_pixmap_t pixmap = xcb_generate_id(x);
    xcb_create_pixmap(x, screen_->root_depth, pixmap, screen_->root, width,
                      height);
    const xcb_gcontext_t gc = xcb_generate_id(x);
    xcb_create_gc(x, gc, pixmap, 0, nullptr);
    std::vector<std::uint8_t> row(std::size_t{width} * 4, 0);
    for (int y = 0; y < height; ++y) {
      std::fill(row.begin(), row.end(), 0);
      for (int column = 0; y < picture.height && column < picture.width;
           ++column) {
        const std::uint8_t* pixel = picture.Pixel(column, y);
        std::copy(pixel, pixel + 3, row.begin() + 4 * column);
      }
      xcb_put_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, 1, 0,
                    static_cast<std::int16_t>(y), 0, screen_->root_depth,
                    static_cast<std::uint32_t>(row.size()), row.data());
    }
    xcb_change_window_attributes(x, screen_->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(x, 0, screen_->root, 0, 0, 0, 0);
    xcb_free_gc(x, gc);
    xcb_free_pixmap(x, pixmap);
    // A round trip: every request above has been carried out.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
  }

 private:
  struct Closer {
    void operator()(xcb_connection_t* x) const { xcb_disconnect(x); }
  };
  std::unique_ptr<xcb_connection_t, Closer> connection_;
  xcb_screen_t* screen_ = nullptr;
};

}  // namespace tarvex::testing
