// What --version prints: the program, the build, the instruction sets, the
// libraries and the machine.
#pragma once

#include <ostream>

namespace tarvex {

void WriteVersion(std::ostream& out);

}  // namespace tarvex
