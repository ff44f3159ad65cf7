// Uuencoded files: finding the block of a file in a text, and decoding its lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// The lines of a uuencoded block (without its begin and end lines) decoded: each line gives the
// count of bytes its length character names.
std::string DecodeUuencode(std::string_view text);

struct UuencodedBlock {
    std::string name;        // the file name of the "begin MODE NAME" line
    std::string_view lines;  // the encoded lines up to the "end" line (or the end of the text)
};
// The first block in text that opens with a "begin MODE NAME" line; none without one.
std::optional<UuencodedBlock> FindUuencodedBlock(std::string_view text);

}  // namespace quillpost
