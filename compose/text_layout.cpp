// Line-break normalisation, wrapping of long body lines and percent escaping of 8-bit text. These
// work on bytes only; nothing here knows about code pages or MIME.
#include "compose/text_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace quillpost {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr std::string_view kBreakChars = " -;.,?!";

// Cuts one line (without its line break) into pieces of at most width characters.
void WrapLine(std::string_view line, size_t width, std::string& out) {
    while (line.size() > width) {
        const size_t lastBreak = line.substr(0, width).find_last_of(kBreakChars);
        const size_t piece = lastBreak == std::string_view::npos ? width : lastBreak + 1;
        out.append(line.substr(0, piece));
        out += "\r\n";
        line.remove_prefix(piece);
    }
    out.append(line);
}

}  // namespace

std::string NormalizeLineBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    // Runs without a line break are copied whole: most text already has CR LF everywhere.
    const char* at = text.data();
    const char* const end = at + text.size();
    const char* cr = static_cast<const char*>(std::memchr(at, '\r', text.size()));
    const char* lf = static_cast<const char*>(std::memchr(at, '\n', text.size()));
    while (cr != nullptr || lf != nullptr) {
        const char* brk = cr == nullptr ? lf : lf == nullptr ? cr : std::min(cr, lf);
        out.append(at, brk);
        out += "\r\n";
        at = brk + (brk == cr && brk + 1 == lf ? 2 : 1);
        if (cr != nullptr && cr < at) cr = static_cast<const char*>(std::memchr(at, '\r', end - at));
        if (lf != nullptr && lf < at) lf = static_cast<const char*>(std::memchr(at, '\n', end - at));
    }
    out.append(at, end);
    return out;
}

std::string NormalizeLineBreaks(std::string&& text) {
    for (size_t at = text.find_first_of("\r\n"); at != std::string::npos; at = text.find_first_of("\r\n", at + 2)) {
        if (text[at] != '\r' || at + 1 == text.size() || text[at + 1] != '\n')
            return NormalizeLineBreaks(std::string_view(text));
    }
    return std::move(text);
}

std::string WrapText(std::string_view text, int width) {
    std::string out;
    out.reserve(text.size() + text.size() / static_cast<size_t>(std::max(width, 1)) * 2 + 2);
    AppendWrappedText(out, text, width);
    return out;
}

void AppendWrappedText(std::string& out, std::string_view text, int width) {
    // A width below one could never shorten a line.
    const size_t limit = width < 1 ? 1 : static_cast<size_t>(width);
    while (!text.empty()) {
        const size_t cr = text.find('\r');
        if (cr == std::string_view::npos) {
            WrapLine(text, limit, out);
            break;
        }
        WrapLine(text.substr(0, cr), limit, out);
        out += "\r\n";
        text.remove_prefix(cr + 1);
        if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
    }
}

std::string PercentEscape(std::string_view text, std::string_view extra) {
    if (extra.find('%') != std::string_view::npos) extra = {};
    bool allowed[256] = {};
    for (int c = 0; c < 256; ++c)
        allowed[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    for (const char c : extra) allowed[static_cast<uint8_t>(c)] = true;

    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if (allowed[b]) {
            out += c;
        } else {
            out += '%';
            out += kHexLower[b >> 4];
            out += kHexLower[b & 15];
        }
    }
    return out;
}

}  // namespace quillpost
