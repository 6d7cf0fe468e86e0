/*
 * Collects output in a fixed buffer that Drain empties into the descriptor when it is full, on a
 * flush and on destruction. The first failed write is kept in writeError_, and from then on Drain
 * fails without writing again.
 */
#include "driver/fd_stream.h"

#include <unistd.h>

#include <cerrno>

namespace tarvex {

FdStreamBuffer::FdStreamBuffer(int descriptor) : descriptor_(descriptor) {
  setp(buffer_, buffer_ + sizeof buffer_);
}

FdStreamBuffer::~FdStreamBuffer() { Drain(); }

bool FdStreamBuffer::Drain() {
  if (writeError_ != 0) return false;
  const char* next = pbase();
  while (next < pptr()) {
    const ssize_t written =
        write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
    if (written < 0) {
      if (errno == EINTR) continue;
      writeError_ = errno;
      return false;
    }
    // A write may take only part of the bytes; the loop then offers the rest.
    next += written;
  }
  setp(buffer_, buffer_ + sizeof buffer_);
  return true;
}

FdStreamBuffer::int_type FdStreamBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int FdStreamBuffer::sync() { return Drain() ? 0 : -1; }

}  // namespace tarvex
