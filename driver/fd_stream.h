// Standard output that reports its failures: a stream buffer over a file
// descriptor whose failed write makes the stream fail and keeps the reason.
#pragma once

#include <streambuf>

namespace tarvex {

class FdStreamBuffer : public std::streambuf {
 public:
  // Writes to `descriptor`, which stays open and owned by the caller.
  explicit FdStreamBuffer(int descriptor);
  ~FdStreamBuffer() override;
  FdStreamBuffer(const FdStreamBuffer&) = delete;
  FdStreamBuffer& operator=(const FdStreamBuffer&) = delete;

  // Returns the errno of the first write that failed, 0 while none has.
  int WriteError() const { return writeError_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  // Writes the buffered bytes; returns false when a write failed.
  bool Drain();

  int descriptor_;
  int writeError_ = 0;
  char buffer_[1 << 16];
};

}  // namespace tarvex
