// The parameters of a header field value (boundary, charset, name, filename): plain ones, quoted
// strings with their backslash escapes, and the RFC 2231 forms other mail programs write: an
// extended value (charset'language'percent-escaped bytes) and a value split into numbered sections.
#include "compose/charset_table.h"
#include "compose/message_reader.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

#include <map>

namespace quillpost {
namespace {

constexpr std::string_view kValueTrim = " \r\n\t;\"";
constexpr int kMaxSection = 9999;

struct Param {
    std::string_view name;  // as written: "name", "name*", "name*0", "name*1*"
    std::string value;      // unquoted
};

size_t SkipWhite(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    return at;
}

// Every name=value pair after the first ";". A quoted value keeps its ";" and drops the line
// breaks of its folding; an unquoted one runs to the next ";".
std::vector<Param> ReadParams(std::string_view value) {
    std::vector<Param> params;
    size_t at = value.find(';');
    while (at != std::string_view::npos) {
        at = value.find_first_not_of("; \t\r\n", at);
        if (at == std::string_view::npos) break;
        const size_t nameEnd = std::min(value.find_first_of("=; \t\r\n", at), value.size());
        const std::string_view name = value.substr(at, nameEnd - at);
        size_t p = SkipWhite(value, nameEnd);
        if (p >= value.size() || value[p] != '=') {
            at = value.find(';', p);
            continue;
        }
        p = SkipWhite(value, p + 1);
        std::string text;
        if (p < value.size() && value[p] == '"') {
            for (++p; p < value.size() && value[p] != '"'; ++p) {
                if (value[p] == '\\' && p + 1 < value.size()) ++p;
                if (value[p] != '\r' && value[p] != '\n') text += value[p];
            }
            at = value.find(';', p);
        } else {
            at = value.find(';', p);
            text = value.substr(p, (at == std::string_view::npos ? value.size() : at) - p);
        }
        if (!name.empty()) params.push_back({name, Trim(text, kValueTrim)});
    }
    return params;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Section {
    bool extended;
    std::string text;
};

// The RFC 2231 sections of one parameter joined in order; the first section's charset converts
// the whole to UTF-8 when it is one we read, else the bytes stay as they are.
std::string JoinSections(std::map<int, Section>& sections) {
    std::string charset;
    std::string bytes;
    for (auto& [number, section] : sections) {
        std::string_view text = section.text;
        if (number == sections.begin()->first && section.extended) {
            const size_t first = text.find('\'');
            const size_t second = first == std::string_view::npos ? first : text.find('\'', first + 1);
            if (second != std::string_view::npos) {
                charset = std::string(text.substr(0, first));
                text.remove_prefix(second + 1);
            }
        }
        bytes += section.extended ? PercentDecoded(text) : std::string(text);
    }
    const uint32_t codePage = charset.empty() ? 0 : CodePageForReading(charset);
    return codePage == 0 ? bytes : FromUtf16(ToUtf16(bytes, codePage), CP_UTF8);
}

}  // namespace

std::optional<std::string> GetHeaderParam(std::string_view value, std::string_view param) {
    std::optional<std::string> plain;
    std::map<int, Section> sections;
    for (Param& p : ReadParams(value)) {
        const size_t star = p.name.find('*');
        if (!EqualsIgnoreCase(p.name.substr(0, star), param)) continue;
        if (star == std::string_view::npos) {
            if (!plain) plain = std::move(p.value);
            continue;
        }
        // "*" alone is one extended value; "*N" a plain section, "*N*" an extended one.
        std::string_view rest = p.name.substr(star + 1);
        int number = 0;
        bool extended = rest.empty();
        if (!rest.empty()) {
            size_t digits = 0;
            while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && number <= kMaxSection)
                number = number * 10 + (rest[digits++] - '0');
            rest.remove_prefix(digits);
            if (digits == 0 || number > kMaxSection || !(rest.empty() || rest == "*")) continue;
            extended = rest == "*";
        }
        sections.try_emplace(number, Section{extended, std::move(p.value)});
    }
    if (sections.empty()) return plain;
    return JoinSections(sections);
}

}  // namespace quillpost
