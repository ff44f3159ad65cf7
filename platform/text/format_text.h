// printf-style formatting into a std::string, for the fixed texts of logs, errors and identifiers.
#pragma once

#include <string>

namespace quillpost {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillpost
