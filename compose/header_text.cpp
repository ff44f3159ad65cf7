// RFC 2047 header text: the composer's header values written as plain text or encoded-words, and
// encoded-words in a received header read back to UTF-8. Charsets are looked up in the charset table;
// the code-page conversions themselves belong to the platform layer.
#include "compose/header_text.h"

#include "compose/base64.h"
#include "compose/charset_table.h"
#include "compose/quoted_printable.h"
#include "platform/code_page.h"
#include "platform/text_util.h"

namespace quillpost {
namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr std::string_view kPlainChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 @#+!.,;-_?:";
constexpr size_t kPlainMaxLength = 56;
constexpr size_t kChunkLimit = 40;  // units per encoded-word, and weight per encoded-word

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

std::string EncodeBWords(const HeaderTextOptions& options, std::string_view text) {
    const std::u16string wide = ToUtf16(text, options.codePage);
    std::string out;
    size_t at = 0;
    while (at < wide.size()) {
        size_t units = 0;
        size_t weight = 0;
        while (at + units < wide.size() && units < kChunkLimit && weight < kChunkLimit) {
            const char16_t unit = wide[at + units++];
            weight += unit > 255 ? 2 : 1;
            // Both halves of a surrogate pair go into the same word; split, neither half converts.
            if (IsHighSurrogate(unit) && at + units < wide.size() && IsLowSurrogate(wide[at + units])) {
                ++units;
                weight += 2;
            }
        }
        if (!out.empty()) out += "\r\n\t";
        out += "=?";
        out += options.charset;
        out += "?B?";
        out += EncodeBase64(FromUtf16(std::u16string_view(wide).substr(at, units), options.codePage));
        out += "?=";
        at += units;
    }
    return out;
}

}  // namespace

std::string EncodeQ(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == ' ') {
            out += '_';
        } else if (b == '=' || b == '?' || b == '_' || b < 32 || b > 126) {
            out += '=';
            out += kHexUpper[b >> 4];
            out += kHexUpper[b & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string EncodeHeaderText(const HeaderTextOptions& options, std::string_view text) {
    const std::string_view trimmed = TrimView(text);
    if (trimmed.empty()) return {};
    if (trimmed.size() <= kPlainMaxLength && trimmed.find_first_not_of(kPlainChars) == std::string_view::npos)
        return std::string(trimmed);
    switch (options.headerEncoding) {
    case 0:
        return std::string(trimmed);
    case 2:
        return "=?" + std::string(options.charset) + "?Q?" + EncodeQ(trimmed) + "?=";
    default:
        return EncodeBWords(options, trimmed);
    }
}

std::string DecodeHeaderText(std::string_view text, uint32_t defaultCodePage) {
    // Every line break in a field value is a fold: unfolding removes the break and keeps the white
    // space after it, whatever the file's line ends.
    std::string unfolded;
    unfolded.reserve(text.size());
    for (const char c : text)
        if (c != '\r' && c != '\n') unfolded += c;

    const std::string_view all(unfolded);
    std::string out;
    size_t pos = 0;
    bool afterWord = false;
    while (pos < all.size()) {
        const size_t start = all.find("=?", pos);
        if (start == std::string_view::npos) break;
        const size_t charsetEnd = all.find('?', start + 2);
        if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= all.size()) break;
        const char kind = all[charsetEnd + 1];
        if ((kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') || all[charsetEnd + 2] != '?') break;
        const size_t dataStart = charsetEnd + 3;
        const size_t dataEnd = all.find("?=", dataStart);
        if (dataEnd == std::string_view::npos) break;

        // White space between two encoded-words is not part of the text (RFC 2047 6.2).
        const std::string_view between = all.substr(pos, start - pos);
        if (!afterWord || between.find_first_not_of(" \t") != std::string_view::npos)
            out += ToUtf8Text(between, defaultCodePage);
        // An RFC 2231 language ("utf-8*en") follows the charset.
        std::string_view charset = all.substr(start + 2, charsetEnd - start - 2);
        charset = charset.substr(0, charset.find('*'));
        std::string data(all.substr(dataStart, dataEnd - dataStart));
        std::string bytes;
        if (kind == 'Q' || kind == 'q') {
            for (char& c : data)
                if (c == '_') c = ' ';
            bytes = DecodeQuotedPrintable(data);
        } else {
            bytes = DecodeBase64(data);
        }
        if (!bytes.empty()) {
            const uint32_t codePage = charset.empty() ? defaultCodePage : CodePageForReading(charset);
            out += ToUtf8Text(bytes, codePage);
        }
        pos = dataEnd + 2;
        afterWord = true;
    }
    out += ToUtf8Text(all.substr(pos), defaultCodePage);
    return out;
}

}  // namespace quillpost
