// Line breaks, wrapping and percent escaping of 8-bit text.
#pragma once

#include <string>
#include <string_view>

namespace quillpost {

std::string NormalizeLineBreaks(std::string_view text);  // every CR, LF and CR LF becomes CR LF
// The same for a text the caller gives up: one that has CR LF everywhere already is returned as it is.
std::string NormalizeLineBreaks(std::string&& text);
std::string WrapText(std::string_view text, int width);   // cuts long lines after " -;.,?!"
void AppendWrappedText(std::string& out, std::string_view text, int width);  // WrapText's text, appended
// Letters, digits and the extra characters stay (extra ignored when it holds "%"); others become "%xx".
std::string PercentEscape(std::string_view text, std::string_view extra);

}  // namespace quillpost
