// Small byte-string helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// Vertical tab, form feed and NUL are not in the set, so default trimming stops at them.
inline constexpr std::string_view kBlankChars = " \r\n\t";

// The result points into text and must not outlive its buffer; Trim returns a copy instead.
std::string_view TrimView(std::string_view text, std::string_view chars = kBlankChars);
inline std::string Trim(std::string_view text, std::string_view chars = kBlankChars) {
    return std::string(TrimView(text, chars));
}
char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool ContainsIgnoreCase(std::string_view text, std::string_view part);

}  // namespace quillpost
