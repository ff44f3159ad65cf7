// Base64 as the component writes and reads it.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

// Line breaks only when lineBreaks is on, lineLength >= 10 and separator is non-empty: the separator
// follows every lineLength output characters, also after the last line when it is full.
std::string EncodeBase64(std::string_view bytes, bool lineBreaks = false, int lineLength = 76,
                         std::string_view separator = "\r\n");
// The same text appended to out, for builders that would otherwise copy it in.
void AppendBase64(std::string& out, std::string_view bytes, bool lineBreaks, int lineLength, std::string_view separator);
// Drops every character outside the alphabet and "=", then decodes whole groups of four.
std::string DecodeBase64(std::string_view text);

}  // namespace quillpost
