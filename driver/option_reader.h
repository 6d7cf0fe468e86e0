// What the readers of the options share: the command line as they see it,
// the conversion of a value with its refusal, and the stop that ends the
// reading with a status.
#pragma once

#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/exit_status.h"
#include "driver/option_table.h"
#include "driver/printable_text.h"

namespace tarvex {

// Ends the phase with `status` after writing `line` on the report and
// `explanation`, in plain words, on standard error.
struct SettingsStop {
  int status;
  std::string line;
  std::string explanation;
};

// The values an option takes, as its usage shows them.
const char* ValuesOf(const char* key);  // in settings_reader.cpp

// The command line as the option readers see it.
struct OptionReader {
  OptionTable& options;
  const std::set<std::string>& keys;
  std::ostream& out;
  std::ostream& diagnostics;

  bool Has(const char* key) const { return keys.contains(key); }

  // The first value of an option that needs one: status 8 without it.
  std::string First(const char* key) {
    std::vector<std::string> values = OptionValues(options, key);
    if (values.empty()) {
      throw SettingsStop{kStatusBadOptionValue,
                         std::string("Missing value of --") + key,
                         std::string("--") + key + " needs a value: --" + key +
                             " " + ValuesOf(key)};
    }
    return values.front();
  }

  // The first value of a path option; a key without a value counts as
  // absent.
  std::optional<std::string> Path(const char* key) {
    if (!Has(key)) return std::nullopt;
    std::vector<std::string> values = OptionValues(options, key);
    if (values.empty()) return std::nullopt;
    return values.front();
  }
};

// Returns convert(value), a rejected value ending the phase with status 8.
// The number is the value's longest prefix that is one; what follows it is
// ignored, and standard error says so (--z 1e3 searches from column 1).
template <typename Convert>
auto Converted(OptionReader& reader, const char* key, const std::string& value,
               Convert convert) {
  const auto stop = [&](const std::exception& error, const char* why) {
    return SettingsStop{
        kStatusBadOptionValue,
        std::string("Invalid value of --") + key + ": " + error.what(),
        std::string("--") + key + " takes a number (" + ValuesOf(key) +
            "): \"" + value + "\" " + why};
  };
  try {
    std::size_t used = 0;
    const auto number = convert(value, &used);
    if (used < value.size()) {
      reader.diagnostics << "--" << key << " " << Printable(value)
                         << ": read as " << number << ", ignoring \""
                         << Printable(value.substr(used))
                         << "\" after the number" << std::endl;
    }
    return number;
  } catch (const std::invalid_argument& error) {
    throw stop(error, "does not start with one");
  } catch (const std::out_of_range& error) {
    throw stop(error, "is out of range");
  }
}

// Tells on standard error what a clamped value became.
template <typename Number>
inline void NoteClamp(OptionReader& reader, const char* key,
                      const std::string& value, Number read, Number used) {
  if (read == used) return;
  reader.diagnostics << "--" << key << " " << Printable(value) << " is "
                     << (read < used ? "below " : "above ") << used
                     << ": using " << used << std::endl;
}

}  // namespace tarvex
