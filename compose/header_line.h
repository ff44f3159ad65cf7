// Keeps a composed header value on its own header line.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// Folds (CR LF followed by space or TAB) stay; every other CR or LF becomes a space, so that text taken
// from a message field can neither start a header line of its own nor end the header block.
std::string KeepOnHeaderLine(std::string_view value);

}  // namespace quillpost
