#include "driver/hit_line.h"

#include <charconv>

namespace tarvex {
namespace {

void AppendNumber(std::string& text, double value) {
  char digits[32];
  const std::to_chars_result end = std::to_chars(
      digits, digits + sizeof digits, value, std::chars_format::general, 6);
  text.append(digits, end.ptr);
}

void AppendNumber(std::string& text, int value) {
  char digits[16];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, end.ptr);
}

}  // namespace

void AppendHitLine(std::string& text, const FoundItem& hit) {
  text += "X: ";
  AppendNumber(text, hit.x);
  text += ", Y: ";
  AppendNumber(text, hit.y);
  text += ", accuracy: ";
  AppendNumber(text, hit.accuracy);
  text += '\n';
}

}  // namespace tarvex
