#include "compose/signed_quoted_printable.h"

#include <string_view>

namespace quillpost {
namespace {

constexpr size_t kMaxLine = 76;  // the soft-break "=" included
constexpr char kHex[] = "0123456789ABCDEF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

void EscapeAt(std::string& line, size_t at) {
    const auto byte = static_cast<unsigned char>(line[at]);
    const char escape[3] = {'=', kHex[byte >> 4], kHex[byte & 15]};
    line.replace(at, 1, escape, 3);
}

// One encoded line (without its break), escaped and, when that made it too long, cut with soft
// breaks between escapes. A piece after a cut gets the same care as a line of its own.
void AppendProtectedLine(std::string& out, std::string line) {
    for (;;) {
        if (line.rfind("From ", 0) == 0 || (!line.empty() && line[0] == '.')) EscapeAt(line, 0);
        if (!line.empty() && IsBlank(line.back())) EscapeAt(line, line.size() - 1);
        if (line.size() <= kMaxLine) {
            out += line;
            return;
        }
        size_t cut = kMaxLine - 1;
        if (line[cut - 1] == '=') cut -= 1;
        else if (line[cut - 2] == '=') cut -= 2;
        out.append(line, 0, cut);
        out += "=\r\n";
        line.erase(0, cut);
    }
}

}  // namespace

void ProtectSignedQuotedPrintable(std::string& text, size_t from) {
    const std::string_view encoded = std::string_view(text).substr(from);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 32);
    for (size_t at = 0; at < encoded.size();) {
        size_t end = encoded.find("\r\n", at);
        const bool broken = end != std::string_view::npos;
        if (!broken) end = encoded.size();
        AppendProtectedLine(out, std::string(encoded.substr(at, end - at)));
        if (broken) out += "\r\n";
        at = broken ? end + 2 : end;
    }
    text.replace(from, std::string::npos, out);
}

}  // namespace quillpost
