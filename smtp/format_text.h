// printf-style formatting into a std::string, for the engine's fixed log and error texts.
#pragma once

#include <string>

namespace quillpost {

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillpost
