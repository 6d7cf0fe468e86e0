#include "driver/option_suggestions.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tarvex {
namespace {

// Returns the edit distance between `a` and `b`.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string Lowered(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// Returns the known key that `key` was probably meant to be: the same in
// another case, or the one key nearest to it by at most two edits (and
// fewer than its length); empty when there is none or no single one.
std::string NearestKey(const std::string& key,
                       const std::vector<std::string>& knownKeys) {
  for (const std::string& known : knownKeys) {
    if (Lowered(key) == known) return known;
  }
  std::string nearest;
  std::size_t best = 3;
  bool tie = false;
  for (const std::string& known : knownKeys) {
    const std::size_t distance = EditDistance(key, known);
    if (distance >= known.size() || distance >= key.size() + 1) continue;
    if (distance < best) {
      best = distance;
      nearest = known;
      tie = false;
    } else if (distance == best) {
      tie = true;
    }
  }
  return tie ? "" : nearest;
}

std::string KeysBegunBy(const std::string& word,
                        const std::vector<std::string>& knownKeys) {
  std::string keys;
  for (const std::string& known : knownKeys) {
    if (std::string_view(known).starts_with(Lowered(word))) {
      keys += (keys.empty() ? "--" : " or --") + known;
    }
  }
  return keys;
}

}  // namespace tarvex
