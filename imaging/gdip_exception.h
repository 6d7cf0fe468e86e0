// The loader's one exception: a nonzero status code in the numbering of the
// GDI+ Status enumeration and the message "GDI+ error. Code: <code>.".
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tarvex {

// Status codes the loader reports.
enum GdipStatus : std::int32_t {
  kGenericError = 1,         // corrupt or truncated data, read error
  kInvalidParameter = 2,     // not a regular file
  kNotImplemented = 6,       // a format variant that cannot be decoded
  kFileNotFound = 10,        // nothing at the path
  kValueOverflow = 11,       // image too large for the record, or empty
  kAccessDenied = 12,        // exists but may not be read
  kUnknownImageFormat = 13,  // no supported format
};

class GDIPException : public std::exception {
 public:
  explicit GDIPException(std::int32_t status)
      : code(status),
        message("GDI+ error. Code: " + std::to_string(status) + ".") {}
  ~GDIPException() override = default;
  const char* what() const noexcept override { return message.c_str(); }

  std::int32_t code;
  std::string message;
};

}  // namespace tarvex
