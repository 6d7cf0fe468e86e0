// Text from outside the program (file names, display names, option values)
// made safe to show on a terminal or in a document.
#pragma once

#include <string>
#include <string_view>

namespace tarvex {

// Returns whether `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// Returns `text` with every byte that would act rather than show escaped:
// control characters (a line end, ESC, DEL, the C1 controls) and bytes of
// no valid UTF-8 sequence as \xNN, "\n" as \n and a tab as \t. Printable
// UTF-8 is kept.
std::string Printable(std::string_view text);

}  // namespace tarvex
