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

std::string EncodeQ(std::string_view text);
std::string EncodeHeaderText(const HeaderTextOptions& options, std::string_view text);
// Unfolds, decodes every encoded-word, converts the rest from defaultCodePage; the result is UTF-8.
std::string DecodeHeaderText(std::string_view text, uint32_t defaultCodePage);

}  // namespace quillpost
