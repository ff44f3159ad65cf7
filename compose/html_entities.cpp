// Character references of HTML text: the named references in use in mail (HTML 4's Latin-1,
// symbol and punctuation sets) and the numeric ones, turned into text of a code page.
#include "compose/html_entities.h"

#include "platform/text/code_page.h"

#include <cstdint>

namespace quillpost {
namespace {

struct NamedEntity {
    std::string_view name;
    char32_t codePoint;
};

// U+00A0 to U+00FF in order.
constexpr std::string_view kLatin1Names[] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

constexpr NamedEntity kOtherNames[] = {
    {"quot", 0x22},    {"amp", 0x26},     {"apos", 0x27},    {"lt", 0x3C},      {"gt", 0x3E},
    {"OElig", 0x152},  {"oelig", 0x153},  {"Scaron", 0x160}, {"scaron", 0x161}, {"Yuml", 0x178},
    {"fnof", 0x192},   {"circ", 0x2C6},   {"tilde", 0x2DC},  {"ensp", 0x2002},  {"emsp", 0x2003},
    {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D},   {"lrm", 0x200E},   {"rlm", 0x200F},
    {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019}, {"sbquo", 0x201A},
    {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020}, {"Dagger", 0x2021},
    {"bull", 0x2022},  {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032}, {"Prime", 0x2033},
    {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"oline", 0x203E}, {"frasl", 0x2044}, {"euro", 0x20AC},
    {"trade", 0x2122}, {"larr", 0x2190},  {"uarr", 0x2191},  {"rarr", 0x2192},  {"darr", 0x2193},
    {"harr", 0x2194},  {"minus", 0x2212}, {"le", 0x2264},    {"ge", 0x2265},    {"ne", 0x2260},
};

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kLongestName = 8;

bool IsDigit(char c, bool hex) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

std::optional<HtmlEntity> ReadNumeric(std::string_view text) {
    const bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    size_t at = hex ? 3 : 2;
    const size_t first = at;
    uint32_t value = 0;
    bool tooLarge = false;
    for (; at < text.size() && IsDigit(text[at], hex); ++at) {
        const char c = text[at];
        const uint32_t digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) {
            tooLarge = true;
            value = 0x110000;  // stays out of range however many digits follow
        }
    }
    if (at == first) return std::nullopt;
    if (at < text.size() && text[at] == ';') ++at;
    const bool invalid = tooLarge || value == 0 || (value >= 0xD800 && value <= 0xDFFF);
    return HtmlEntity{invalid ? kReplacement : static_cast<char32_t>(value), at};
}

}  // namespace

std::optional<HtmlEntity> ReadHtmlEntity(std::string_view text) {
    if (text.size() < 3 || text[0] != '&') return std::nullopt;
    if (text[1] == '#') return ReadNumeric(text);
    const size_t semicolon = text.substr(0, kLongestName + 2).find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(1, semicolon - 1);
    for (size_t i = 0; i < std::size(kLatin1Names); ++i)
        if (kLatin1Names[i] == name) return HtmlEntity{static_cast<char32_t>(0xA0 + i), semicolon + 1};
    for (const NamedEntity& entity : kOtherNames)
        if (entity.name == name) return HtmlEntity{entity.codePoint, semicolon + 1};
    return std::nullopt;
}

std::string CodePointText(char32_t codePoint, uint32_t codePage) {
    std::u16string wide;
    if (codePoint >= 0x10000) {
        const char32_t value = codePoint - 0x10000;
        wide += static_cast<char16_t>(0xD800 + (value >> 10));
        wide += static_cast<char16_t>(0xDC00 + (value & 0x3FF));
    } else {
        wide += static_cast<char16_t>(codePoint);
    }
    std::string text = FromUtf16(wide, codePage);
    return text.empty() ? std::string("?") : text;
}

}  // namespace quillpost
