// Uuencoded files: the block between a "begin MODE NAME" line and its "end" line, and the decoding
// of its lines. Each line opens with a length character that says how many bytes the line holds;
// the groups of four characters after it give three bytes each, and the padding of the last group
// is dropped. Nothing here encodes.
#include "compose/uuencode.h"

#include "platform/text/text_util.h"

#include <algorithm>
#include <cstdint>

namespace quillpost {
namespace {

// The line at text[at] without its line break, and where the next line starts.
std::string_view LineAt(std::string_view text, size_t at, size_t& next) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    next = end;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') ++next;
    return text.substr(at, end - at);
}

bool IsOctal(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '7') return false;
    return true;
}

}  // namespace

std::string DecodeUuencode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    for (size_t at = 0, next = 0; at < text.size(); at = next) {
        // Blanks may stand before a line; after it they are data (the value 0).
        std::string_view line = LineAt(text, at, next);
        line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
        if (line.empty()) continue;
        const size_t length = static_cast<uint8_t>(line[0] - 32) & 63;  // "`" counts as a space
        const size_t start = out.size();
        uint8_t group[4];
        int have = 0;
        for (size_t i = 1; i < line.size() && out.size() - start < length; ++i) {
            group[have++] = static_cast<uint8_t>((line[i] == '`' ? ' ' : line[i]) - 32);
            if (have == 4) {
                out += static_cast<char>(group[0] * 4 + (group[1] >> 4));
                out += static_cast<char>(group[1] * 16 + (group[2] >> 2));
                out += static_cast<char>(group[2] * 64 + group[3]);
                have = 0;
            }
        }
        if (out.size() - start > length) out.resize(start + length);
    }
    return out;
}

std::optional<UuencodedBlock> FindUuencodedBlock(std::string_view text) {
    for (size_t at = 0, next = 0; at < text.size(); at = next) {
        const std::string_view line = LineAt(text, at, next);
        if (line.substr(0, 6) != "begin ") continue;
        const std::string_view rest = TrimView(line.substr(6), " \t");
        const size_t space = rest.find_first_of(" \t");
        if (space == std::string_view::npos || !IsOctal(rest.substr(0, space))) continue;
        UuencodedBlock block{Trim(rest.substr(space), " \t"), text.substr(next)};
        for (size_t from = next, after = next; from < text.size(); from = after) {
            if (TrimView(LineAt(text, from, after), " \t") == "end") {
                block.lines = text.substr(next, from - next);
                break;
            }
        }
        return block;
    }
    return std::nullopt;
}

}  // namespace quillpost
