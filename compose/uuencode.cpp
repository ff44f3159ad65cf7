// Decoding of the lines of a uuencoded block (the "begin" and "end" lines are the caller's). Each line
// opens with a length character, which is skipped and does not shorten the output: every group of four
// characters gives three bytes. Nothing here encodes.
#include "compose/uuencode.h"

#include <cstdint>

namespace quillpost {

std::string DecodeUuencode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    uint8_t group[4];
    int have = 0;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '`') c = ' ';
        if (c == '\r' || c == '\n') {
            // A CR LF pair ends one line; a lone CR or LF (a file written with Unix or old Mac line ends)
            // ends it too, without taking the next line's length character with it.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lineStart = true;
            continue;
        }
        if (lineStart) {
            if (c > ' ') lineStart = false;
            continue;
        }
        group[have++] = static_cast<uint8_t>(c - 32);
        if (have == 4) {
            out += static_cast<char>(group[0] * 4 + (group[1] >> 4));
            out += static_cast<char>(group[1] * 16 + (group[2] >> 2));
            out += static_cast<char>(group[2] * 64 + group[3]);
            have = 0;
        }
    }
    return out;
}

}  // namespace quillpost
