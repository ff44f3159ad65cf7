// RFC 2047 header text: the composer's header values written as plain text or encoded-words, and
// encoded-words in a received header read back to UTF-8. Charsets are looked up in the charset table;
// the code-page conversions themselves belong to the platform layer.
#include "compose/header_text.h"

#include "compose/base64.h"
#include "compose/charset_table.h"
#include "compose/quoted_printable.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

#include <vector>

namespace quillpost {
namespace {

// Outgoing text is trimmed, and short text of harmless characters stays readable; the rest follows
// headerEncoding as unchanged text, one Q word or a folded series of B words. Incoming text is
// unfolded first, then read once from left to right, with plain stretches and encoded-words
// converted in turn through UTF-16 to UTF-8. The two directions share no state, but the reader
// undoes the folds and the underscores that the writer puts in.
constexpr char kHexUpper[] = "0123456789ABCDEF";
// "=" is left out, so text containing "=?" does not pass as plain and get read back as an
// encoded-word.
constexpr std::string_view kPlainChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 @#+!.,;-_?:";
constexpr size_t kPlainMaxLength = 56;
constexpr size_t kChunkLimit = 40;  // units per encoded-word, and weight per encoded-word

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The text is cut as UTF-16 and each piece is converted back on its own, so a multibyte character
// is not split between two words.
std::string EncodeBWords(const HeaderTextOptions& options, std::string_view text) {
    const std::u16string wide = ToUtf16(text, options.codePage);
    std::string out;
    size_t at = 0;
    while (at < wide.size()) {
        size_t units = 0;
        size_t weight = 0;
        // Both limits are tested before a unit is taken, so a surrogate pair may overrun them. 100
        // units up to 255 give words of 40, 40 and 20; 50 single units above 255 give 20, 20 and
        // 10.
        while (at + units < wide.size() && units < kChunkLimit && weight < kChunkLimit) {
            const char16_t unit = wide[at + units++];
            weight += unit > 255 ? 2 : 1;
            // Both halves of a surrogate pair go into the same word; split, neither half converts.
            if (IsHighSurrogate(unit) && at + units < wide.size() && IsLowSurrogate(wide[at + units])) {
                ++units;
                weight += 2;
            }
        }
        // DecodeHeaderText removes this fold together with its TAB, so neighbouring words join
        // without a gap.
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

bool NeedsEncodedWords(const HeaderTextOptions& options, std::string_view text) {
    if (options.headerEncoding == 0) return false;
    return text.size() > kPlainMaxLength || text.find_first_not_of(kPlainChars) != std::string_view::npos;
}

// An atom of RFC 5322 3.2.3 that cannot be taken for an encoded-word: no "=" or "?".
bool IsAtom(std::string_view word) {
    constexpr std::string_view kAtomSpecials = "!#$%&'*+-/^_`{|}~";
    if (word.empty()) return false;
    for (const char c : word) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && kAtomSpecials.find(c) == std::string_view::npos) return false;
    }
    return true;
}

std::string EncodeQWord(const HeaderTextOptions& options, std::string_view text, bool phrase) {
    return "=?" + std::string(options.charset) + "?Q?" + EncodeQ(text, phrase) + "?=";
}

}  // namespace

std::string EncodeQ(std::string_view text, bool phrase) {
    // In a phrase only letters, digits and "!*+-/" may stand for themselves (RFC 2047 5(3)), so
    // that a quote, comma or angle bracket of a display name can never end the word's phrase.
    const auto literal = [phrase](uint8_t b) {
        if (b < 33 || b > 126 || b == '=' || b == '?' || b == '_') return false;
        if (!phrase) return true;
        return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '!' || b == '*' ||
               b == '+' || b == '-' || b == '/';
    };
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == ' ') {
            out += '_';
        } else if (!literal(b)) {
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
    if (!NeedsEncodedWords(options, trimmed)) return std::string(trimmed);
    if (options.headerEncoding == 2) return EncodeQWord(options, trimmed, false);
    return EncodeBWords(options, trimmed);
}

std::string QuotedString(std::string_view text) {
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string EncodeDisplayName(const HeaderTextOptions& options, std::string_view name) {
    const std::string_view trimmed = TrimView(name);
    if (trimmed.empty()) return {};
    if (!NeedsEncodedWords(options, trimmed)) return QuotedString(trimmed);
    // An encoded-word is a phrase of its own and is never quoted (RFC 2047 5). Words that are atoms
    // stay as they are and each run of other words becomes one encoded-word with its spaces inside:
    // readers disagree on the space between two adjacent encoded-words, never on one beside an atom.
    std::vector<std::string_view> words;
    for (size_t at = 0;;) {
        const size_t space = trimmed.find(' ', at);
        words.push_back(trimmed.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos) break;
        at = space + 1;
    }
    // A word after an empty one (two spaces in a row) joins the run, which then carries the spaces.
    std::vector<bool> atom(words.size());
    for (size_t i = 0; i < words.size(); ++i)
        atom[i] = IsAtom(words[i]) && (i == 0 || !words[i - 1].empty());
    std::string out;
    for (size_t i = 0; i < words.size();) {
        if (!out.empty()) out += ' ';
        if (atom[i]) {
            out += words[i++];
            continue;
        }
        const size_t first = i;
        while (i < words.size() && !atom[i]) ++i;
        const char* const runStart = words[first].data();
        const std::string_view run(runStart, static_cast<size_t>(words[i - 1].data() + words[i - 1].size() - runStart));
        out += options.headerEncoding == 2 ? EncodeQWord(options, run, true) : EncodeBWords(options, run);
    }
    return out;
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
