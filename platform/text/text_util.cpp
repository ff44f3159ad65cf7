/*
 * Trims, searches, compares and rewrites byte strings. Case folding covers only A to Z, so bytes
 * of UTF-8 text above 0x7F must match exactly. The case-blind comparisons all rest on the
 * one-character ToLowerAscii, and OneLine on TrimView.
 */
#include "platform/text/text_util.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace quillpost {

std::string_view TrimView(std::string_view text, std::string_view chars) {
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ToLowerAscii(c);
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ToLowerAscii(x) == ToLowerAscii(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool ContainsIgnoreCase(std::string_view text, std::string_view part) {
    return ToLowerAscii(text).find(ToLowerAscii(part)) != std::string::npos;
}

std::optional<int32_t> PositiveDecimal(const char* text) {
    // strtol sets errno on overflow but does not reset it on success, so an old value would look
    // like a failure. Text without digits gives 0 and fails the range test.
    errno = 0;
    const long number = std::strtol(text, nullptr, 10);
    if (errno != 0 || number < 1 || number > std::numeric_limits<int32_t>::max()) return std::nullopt;
    return static_cast<int32_t>(number);
}

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    // An empty from matches at every position, so the loop would never end.
    if (from.empty()) return text;
    // The search resumes after the inserted text: "a" to "aa" turns "aba" into "aabaa" and stops.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : TrimView(text)) {
        // The CR of a CR LF has already written the space, so "a\r\nb" becomes "a b".
        if (c == '\n' && !line.empty() && line.back() == ' ') continue;
        line.push_back(c == '\r' || c == '\n' ? ' ' : c);
    }
    return line;
}

}  // namespace quillpost
