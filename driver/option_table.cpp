/*
 * Turns the argument vector into keys with value lists, and reads numbers out of single values.
 * The constructor checks the pointers that ParseOptions later builds strings from, and the lookups
 * find only what ParseOptions has stored. The number readers share no state with the table and
 * work on any string.
 */
#include "driver/option_table.h"

#include <locale.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace tarvex {

OptionTable::OptionTable(int count, char** vector)
    : argumentCount(count), argumentVector(vector) {
  if (vector == nullptr) throw std::invalid_argument("Arguments are nullptr");
  for (int position = 0; position < count; ++position) {
    if (vector[position] == nullptr) {
      throw std::invalid_argument("Argument" + std::to_string(position) +
                                  " is nullptr");
    }
  }
}

void ParseOptions(OptionTable& options) {
  std::string currentKey;
  std::vector<std::string> pendingValues;
  for (int position = 1; position < options.argumentCount; ++position) {
    std::string argument = options.argumentVector[position];
    // "a--b" therefore becomes the key "-b". A bare "--" leaves the key empty, which counts as no
    // key, so values after it wait for the next one.
    if (argument.find("--") != std::string::npos) {
      if (!currentKey.empty()) {
        // The copy must come before the move below, which gives the list away.
        options.uses[currentKey].push_back(pendingValues);
        options.table[currentKey] = std::move(pendingValues);
        pendingValues.clear();
      }
      currentKey = argument.substr(2);
    } else {
      pendingValues.push_back(std::move(argument));
    }
  }
  // No later key follows to store the last one, so it is stored here. Values that never met a key
  // are dropped.
  if (!currentKey.empty()) {
    options.uses[currentKey].push_back(pendingValues);
    options.table[currentKey] = std::move(pendingValues);
  }
}

std::set<std::string> OptionKeys(const OptionTable& options) {
  std::set<std::string> keys;
  for (const auto& entry : options.table) keys.insert(entry.first);
  return keys;
}

std::vector<std::string> OptionValues(OptionTable& options,
                                      const std::string& key) {
  // operator[] inserts an absent key, so `options` cannot be const and OptionKeys reports that key
  // afterwards.
  return options.table[key];
}

namespace {

// The "C" locale for the *_l conversions, so that white space and the decimal
// point never follow the user's locale.
struct CLocale {
  CLocale() : handle(newlocale(LC_ALL_MASK, "C", locale_t{})) {
    if (handle == locale_t{}) throw std::bad_alloc();
  }
  ~CLocale() { freelocale(handle); }
  // A copy would free the same handle twice.
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  locale_t handle;
};

}  // namespace

int ValueToInt(const std::string& value, std::size_t* used) {
  CLocale c;
  const char* begin = value.c_str();
  char* end = nullptr;
  // strtoll_l sets errno only on failure, so an old ERANGE would be mistaken for a new one.
  errno = 0;
  const long long number = strtoll_l(begin, &end, 10, c.handle);
  if (end == begin) throw std::invalid_argument("invalid stoi argument");
  // The wider type lets "2147483648" be read and then refused here; ERANGE catches what exceeds
  // even long long.
  if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
    throw std::out_of_range("stoi argument out of range");
  }
  if (used != nullptr) *used = static_cast<std::size_t>(end - begin);
  return static_cast<int>(number);
}

double ValueToDouble(const std::string& value, std::size_t* used) {
  CLocale c;
  const char* begin = value.c_str();
  char* end = nullptr;
  errno = 0;
  const double number = strtod_l(begin, &end, c.handle);
  if (end == begin) throw std::invalid_argument("invalid stod argument");
  if (errno == ERANGE) throw std::out_of_range("stod argument out of range");
  if (used != nullptr) *used = static_cast<std::size_t>(end - begin);
  return number;
}

}  // namespace tarvex
