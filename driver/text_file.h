// A result file of text written through a stream, its failures as
// exceptions with the system's reason.
#pragma once

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarvex {

// Writes `path` through `write`; throws std::runtime_error with the
// system's reason when opening or writing fails.
template <typename Write>
void WriteTextFile(const std::string& path, const Write& write) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw std::runtime_error(std::strerror(errno));
  errno = 0;
  write(file);
  file.close();
  if (!file) {
    throw std::runtime_error(errno != 0 ? std::strerror(errno)
                                        : "write failed");
  }
}

}  // namespace tarvex
