// Character references of HTML text: "&name;", "&#N;" and "&#xH;".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

struct HtmlEntity {
    char32_t codePoint = 0;
    size_t length = 0;  // characters taken from the text, "&" and ";" included
};

// The reference at the start of text (which starts with "&"); nothing when none is there. A named
// one needs its ";", a numeric one ends at its last digit; numbers outside Unicode, surrogates and
// NUL give U+FFFD.
std::optional<HtmlEntity> ReadHtmlEntity(std::string_view text);

// One code point in the code page, or "?" where the code page has no form for it.
std::string CodePointText(char32_t codePoint, uint32_t codePage);

}  // namespace quillpost
