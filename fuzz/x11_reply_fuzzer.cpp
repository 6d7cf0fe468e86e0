// Bytes in as everything an X server says on a connection: its setup reply,
// then its answers to the capture's requests. The capture must end in an
// image of the screen's size or a CaptureError, within its timeout, however
// the bytes lie.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <thread>

#include "imaging/screen_capture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  // A refused setup (status 0 or 2) is libxcb's alone to read, and libxcb
  // writes its reason to standard error with the length the server gives,
  // past the end of what was read when that length lies; nothing of this
  // program's runs there.
  if (size > 0 && (data[0] == 0 || data[0] == 2)) return 0;
  // So is an accepted setup whose length (bytes 6-7, in units of 4 bytes
  // after the first 8) leaves out part of its fixed 40 bytes: libxcb takes
  // its resource id base and mask from there before it returns, reading
  // past the end of the buffer it allocated for the length given.
  if (size >= 8 && data[0] == 1 && (data[6] | data[7] << 8) < 8) return 0;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  const int server = ends[0];
  // As a server does, it answers once the client's setup request (12 bytes,
  // no authorisation) has come; then it says no more, and a capture that
  // waits for more gives up after its timeout. (A server that closed at
  // once would have the library drop the answers it had not yet read.)
  std::thread speaker([server, data, size] {
    char request[12];
    std::size_t got = 0;
    while (got < sizeof request) {
      const ssize_t read = recv(server, request + got, sizeof request - got, 0);
      if (read <= 0) break;
      got += static_cast<std::size_t>(read);
    }
    if (size > 0) send(server, data, size, MSG_NOSIGNAL);
  });
  tarvex::CaptureOptions options;
  options.replyTimeout = std::chrono::milliseconds(20);
  options.sharedMemory = false;
  options.connectedSocket = ends[1];
  try {
    tarvex::ScreenCapture capture(":0", options);
    for (int n = 0; n < 2; ++n) {
      const tarvex::ImageDescriptor image = capture.Capture();
      if (image.data == nullptr || image.width < 1 || image.height < 1) {
        std::abort();
      }
    }
  } catch (const tarvex::CaptureError&) {
  } catch (const std::bad_alloc&) {
  }
  shutdown(server, SHUT_RDWR);
  speaker.join();
  close(server);
  return 0;
}
