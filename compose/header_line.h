// Keeps a composed header value on its own header line, and a caller's header field within the
// rules of a header line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// Folds (CR LF followed by space or TAB) stay; every other CR or LF becomes a space, so that text taken
// from a message field can neither start a header line of its own nor end the header block.
std::string KeepOnHeaderLine(std::string_view value);

// Every CR and LF becomes a space: for a display name, which a fold would not keep either, before
// it is quoted or encoded.
std::string OnOneLine(std::string_view text);

// A field name is one or more printable ASCII characters other than ":" (RFC 5322 2.2); anything
// else would break the header block or hide the field in the one before it.
bool IsHeaderName(std::string_view name);

// The value of the field "name: value" with no line above 998 bytes (RFC 5322 2.1.1): a longer line
// is folded before white space, so that unfolding gives the value back. Nothing when a line has no
// white space to fold at.
std::optional<std::string> FoldLongLines(std::string_view name, std::string value);

}  // namespace quillpost
