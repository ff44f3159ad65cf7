// Quoted-printable as the component writes and reads it (no output line starts with a dot).
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

std::string EncodeQuotedPrintable(std::string_view bytes, int lineLength = 76, std::string_view separator = "\r\n");
// The same text appended to out, for builders that would otherwise copy it in.
void AppendQuotedPrintable(std::string& out, std::string_view bytes, int lineLength, std::string_view separator);
std::string DecodeQuotedPrintable(std::string_view text);

}  // namespace quillpost
