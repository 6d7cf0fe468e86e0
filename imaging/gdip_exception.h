// The loader's one exception: a nonzero status code in the numbering of the
// GDI+ Status enumeration and the message "GDI+ error. Code: <code>.".
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <utility>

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
  // `reason` says why in words, for a person (the system's error text);
  // it is not part of the message.
  explicit GDIPException(std::int32_t status, std::string reason = {})
      : code(status),
        message("GDI+ error. Code: " + std::to_string(status) + "."),
        reason(std::move(reason)) {}
  ~GDIPException() override = default;
  const char* what() const noexcept override { return message.c_str(); }

  std::int32_t code;
  std::string message;
  std::string reason;  // may be empty
};

// Returns what a status code stands for, in words.
inline const char* DescribeStatus(std::int32_t status) {
  switch (status) {
    case kGenericError:
      return "corrupt or truncated image data";
    case kInvalidParameter:
      return "not a regular file";
    case kNotImplemented:
      return "a variant of the format that cannot be decoded";
    case kFileNotFound:
      return "no such file";
    case kValueOverflow:
      return "the image is empty or too large";
    case kAccessDenied:
      return "permission denied";
    case kUnknownImageFormat:
      return "not an image in a format that can be read";
    default:
      return "failed";
  }
}

}  // namespace tarvex
