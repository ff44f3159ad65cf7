// What a message charset cannot carry exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::cli {

// The characters of the UTF-8 texts that the code page has no exact form for, each once, in the
// order they first appear, separated by spaces; empty when all convert exactly.
std::string InexactCharacters(const std::vector<std::string_view>& texts, uint32_t codePage);

}  // namespace quillpost::cli
