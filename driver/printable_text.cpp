/*
 * Walks text one UTF-8 sequence at a time, with SequenceLength as the single judge of what is well
 * formed. IsValidUtf8 stops at its first 0, while Printable escapes the byte there and resumes at
 * the next.
 */
#include "driver/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace tarvex {
namespace {

// The length of the well-formed UTF-8 sequence at `text[at]`, or 0.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  // char may be signed, and a byte such as 0xC3 would then compare as negative.
  const auto byte = [&](std::size_t n) {
    return static_cast<std::uint8_t>(text[at + n]);
  };
  const std::uint8_t lead = byte(0);
  std::size_t length = 0;
  std::uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  // C0 and C1 could only begin overlong forms of ASCII, so they end at the 0 below, as do stray
  // continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // Must come before the reads below, which would run past the end of a cut-off sequence.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t n = 2; n < length; ++n) {
    if (byte(n) < 0x80 || byte(n) > 0xBF) return 0;
  }
  return length;
}

void AppendEscaped(std::string& out, std::uint8_t byte) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  out += escape;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = SequenceLength(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[at]);
    // A length of 2 also proves that text[at + 1], read next, exists.
    const std::size_t length = SequenceLength(text, at);
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F.
    const bool c1 = length == 2 && byte == 0xC2 &&
                    static_cast<std::uint8_t>(text[at + 1]) < 0xA0;
    if (length == 0 || byte < 0x20 || byte == 0x7F || c1) {
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\t') {
        out += "\\t";
      } else {
        AppendEscaped(out, byte);
        if (c1) AppendEscaped(out, static_cast<std::uint8_t>(text[at + 1]));
      }
      // After a malformed byte only that byte is skipped, so a good character behind it survives:
      // E2 82 41 becomes \xe2\x82A.
      at += c1 ? 2 : 1;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace tarvex
