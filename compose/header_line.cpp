// Keeps a composed header value on its own header line, and a caller's header field within the
// rules of a header line.
#include "compose/header_line.h"

#include <algorithm>

namespace quillpost {
namespace {

constexpr size_t kMaxLine = 998;

}  // namespace

std::string KeepOnHeaderLine(std::string_view value) {
    std::string line(value);
    if (line.find_first_of("\r\n") == std::string::npos) return line;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\r' && line[i] != '\n') continue;
        const bool fold = line[i] == '\r' && i + 2 < line.size() && line[i + 1] == '\n' &&
                          (line[i + 2] == ' ' || line[i + 2] == '\t');
        if (fold) {
            i += 2;
            continue;
        }
        line[i] = ' ';
    }
    return line;
}


std::string OnOneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    return line;
}

bool IsHeaderName(std::string_view name) {
    if (name.empty()) return false;
    for (const char c : name)
        if (c <= ' ' || c > '~' || c == ':') return false;
    return true;
}

// Lines end at CR LF (the value holds no other line break); the first line carries "name: " too.
std::optional<std::string> FoldLongLines(std::string_view name, std::string value) {
    size_t lineStart = 0;
    size_t taken = name.size() + 2;  // bytes of the line that lie before value[lineStart]
    for (;;) {
        const size_t lineEnd = std::min(value.find("\r\n", lineStart), value.size());
        if (taken + (lineEnd - lineStart) > kMaxLine) {
            if (taken >= kMaxLine) return std::nullopt;
            const size_t last = lineStart + (kMaxLine - taken);
            size_t fold = value.find_last_of(" \t", last);
            if (fold == std::string::npos || fold <= lineStart) return std::nullopt;
            value.insert(fold, "\r\n");
            lineStart = fold + 2;
            taken = 0;
            continue;
        }
        if (lineEnd == value.size()) return value;
        lineStart = lineEnd + 2;
        taken = 0;
    }
}

}  // namespace quillpost
