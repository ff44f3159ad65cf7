// Decoding of the lines of a uuencoded block (without its begin and end lines).
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

std::string DecodeUuencode(std::string_view text);

}  // namespace quillpost
