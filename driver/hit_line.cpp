/*
 * Builds each line in a stack buffer and appends it to the text in one step. Both overloads share
 * PutPosition and FormatScore, so their lines match; the second copies repeated scores from a
 * cache.
 */
#include "driver/hit_line.h"

#include <bit>
#include <charconv>
#include <cstring>

namespace tarvex {
namespace {

// Longest line: two 11-character integers, a 12-character score, the words.
constexpr std::size_t kMaxLineLength = 64;

// Six significant digits: 99.123456 becomes 99.1235, and 100 stays 100.
std::to_chars_result FormatScore(char* first, char* last, double value) {
  return std::to_chars(first, last, value, std::chars_format::general, 6);
}

char* Put(char* at, const char* words, std::size_t length) {
  std::memcpy(at, words, length);
  return at + length;
}

// Writes the line up to the score into `line`; returns where the score goes.
char* PutPosition(char* line, const FoundItem& hit) {
  char* at = Put(line, "X: ", 3);
  at = std::to_chars(at, line + kMaxLineLength, hit.x).ptr;
  at = Put(at, ", Y: ", 5);
  at = std::to_chars(at, line + kMaxLineLength, hit.y).ptr;
  return Put(at, ", accuracy: ", 12);
}

}  // namespace

void AppendHitLine(std::string& text, const FoundItem& hit) {
  char line[kMaxLineLength];
  char* at = PutPosition(line, hit);
  // The limit is one short to leave room for the line end.
  at = FormatScore(at, line + kMaxLineLength - 1, hit.accuracy).ptr;
  *at++ = '\n';
  text.append(line, at);
}

void AppendHitLine(std::string& text, const FoundItem& hit,
                   ScoreTexts& scores) {
  char line[kMaxLineLength];
  char* at = PutPosition(line, hit);
  const auto bits = std::bit_cast<std::uint64_t>(hit.accuracy);
  // The multiplication spreads similar bit patterns over the slots.
  ScoreTexts::Slot& slot =
      scores.slots[(bits * 0x9E3779B97F4A7C15u >> 40) % scores.slots.size()];
  // The length marks an empty slot, since bits of 0 are also the score 0.0. Scores sharing a slot
  // replace each other, which costs only a new formatting.
  if (slot.length == 0 || slot.bits != bits) {
    const std::to_chars_result end =
        FormatScore(slot.text, slot.text + sizeof slot.text, hit.accuracy);
    slot.length = static_cast<std::uint8_t>(end.ptr - slot.text);
    slot.bits = bits;
  }
  at = Put(at, slot.text, slot.length);
  *at++ = '\n';
  text.append(line, at);
}

}  // namespace tarvex
