// Small byte-string helpers shared by every subsystem.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

inline constexpr std::string_view kBlankChars = " \r\n\t";

std::string_view TrimView(std::string_view text, std::string_view chars = kBlankChars);
inline std::string Trim(std::string_view text, std::string_view chars = kBlankChars) {
    return std::string(TrimView(text, chars));
}
char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);
// The text on one line: trimmed, each line break (CR LF, CR or LF) one space.
std::string OneLine(std::string_view text);
// Every occurrence of from, left to right, replaced by to.
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to);
// A decimal number read as the C library reads one (blanks, a sign, then leading digits; the rest
// ignored); its value when that lies in 1..INT32_MAX. Digits beyond any int give no value.
std::optional<int32_t> PositiveDecimal(const char* text);

}  // namespace quillpost
