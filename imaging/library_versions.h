// The versions of the image libraries this program decodes and writes with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarvex {

// Returns (library, version) pairs, as the libraries loaded at run time
// report them where they can, else as the headers built against say.
std::vector<std::pair<std::string, std::string>> ImageLibraryVersions();

}  // namespace tarvex
