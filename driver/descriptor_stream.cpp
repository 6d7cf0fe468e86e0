/*
 * Collects output in a fixed buffer and writes it to a file descriptor when the buffer fills, on a
 * flush and at destruction. All three go through Drain, which refuses further work once a write
 * has failed.
 */
#include "driver/descriptor_stream.h"

#include <unistd.h>

#include <cerrno>

namespace tarvex {

DescriptorStreamBuffer::DescriptorStreamBuffer(int descriptor)
    : descriptor_(descriptor) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

DescriptorStreamBuffer::~DescriptorStreamBuffer() { Drain(); }

bool DescriptorStreamBuffer::Drain() {
  if (writeError_ != 0) return false;
  const char* next = pbase();
  // write may take only part of the bytes, so the loop goes on from where it stopped.
  while (next < pptr()) {
    const ssize_t written =
        write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
    if (written < 0) {
      // A signal came before anything was written; try again.
      if (errno == EINTR) continue;
      writeError_ = errno;
      return false;
    }
    next += written;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return true;
}

DescriptorStreamBuffer::int_type DescriptorStreamBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    // Drain has just emptied the buffer, so there is room for c.
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorStreamBuffer::sync() { return Drain() ? 0 : -1; }

}  // namespace tarvex
