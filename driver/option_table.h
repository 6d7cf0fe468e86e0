// The parsed command line: every "--key" with the ordered list of values that
// followed it. Keys and values are the argument bytes exactly as the system
// passed them; nothing is converted, trimmed or unquoted.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvex {

struct OptionTable {
  // Checks the vector and every element at [0, argumentCount); throws
  // std::invalid_argument("Arguments are nullptr") or ("ArgumentN is nullptr")
  // for the first null one. The arguments are neither owned nor copied.
  OptionTable(int argumentCount, char** argumentVector);

  int argumentCount;
  char** argumentVector;
  std::map<std::string, std::vector<std::string>> table;
  // Every use of every key in order, each with its own values: for the
  // options that may be given more than once (--i).
  std::map<std::string, std::vector<std::vector<std::string>>> uses;
};

// Fills the table from the arguments at [1, argumentCount). An argument that
// holds "--" anywhere starts a new key (the argument minus its first two
// bytes); every other argument is a value. Pending values go to the next key
// that is stored, and a repeated key replaces its earlier list in `table`;
// `uses` keeps each use's list.
void ParseOptions(OptionTable& options);

// Returns a copy of the keys present, in key order.
std::set<std::string> OptionKeys(const OptionTable& options);

// Returns a copy of the values of `key`; an absent key is added with an empty
// list and gives an empty list.
std::vector<std::string> OptionValues(OptionTable& options,
                                      const std::string& key);

// Reads a base-10 signed 32-bit integer after optional white space and sign,
// ignoring the rest. Throws std::invalid_argument("invalid stoi argument") or
// std::out_of_range("stoi argument out of range"). Locale-independent.
// `used`, when given, is set to the characters the number took, white space
// before it included.
int ValueToInt(const std::string& value, std::size_t* used = nullptr);

// Reads the longest floating-point prefix after optional white space (decimal,
// exponent, hexadecimal, infinity and nan forms; the point is always '.').
// Throws std::invalid_argument("invalid stod argument") or
// std::out_of_range("stod argument out of range"). Locale-independent.
// `used` as for ValueToInt.
double ValueToDouble(const std::string& value, std::size_t* used = nullptr);

}  // namespace tarvex
