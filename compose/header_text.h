// RFC 2047 header text: encoding the composer's header values, decoding what a message carries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

// What EncodeHeaderText reads of the composer.
struct HeaderTextOptions {
    uint32_t headerEncoding = 1;  // 0 none, 1 "B" encoded-words, 2 "Q" encoded-words
    std::string_view charset;     // written into encoded-words as stored
    uint32_t codePage = 0;        // code page of the text
};

// With phrase on, only the characters a display name's encoded-word may hold stay unescaped.
std::string EncodeQ(std::string_view text, bool phrase = false);
std::string EncodeHeaderText(const HeaderTextOptions& options, std::string_view text);
// text between double quotes, with a backslash before every quote and backslash (RFC 5322 3.2.4).
std::string QuotedString(std::string_view text);
// A display name as a phrase: encoded-words standing bare, or else a quoted string; empty for a
// name of white space only.
std::string EncodeDisplayName(const HeaderTextOptions& options, std::string_view name);
// Unfolds, decodes every encoded-word, converts the rest from defaultCodePage; the result is UTF-8.
std::string DecodeHeaderText(std::string_view text, uint32_t defaultCodePage);

}  // namespace quillpost
