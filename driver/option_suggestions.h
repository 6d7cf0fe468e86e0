// What a person probably meant by a key the program does not know.
#pragma once

#include <string>
#include <vector>

namespace tarvex {

// Returns `text` in lower case (ASCII).
std::string Lowered(std::string text);

// Returns the one of `knownKeys` that `key` was probably meant to be: the
// same in another case, or the one key nearest to it by at most two edits
// (and fewer than its length); empty when there is none or no single one.
std::string NearestKey(const std::string& key,
                       const std::vector<std::string>& knownKeys);

// "--h or --help": the ones of `knownKeys` that `word` is or begins.
std::string KeysBegunBy(const std::string& word,
                        const std::vector<std::string>& knownKeys);

}  // namespace tarvex
