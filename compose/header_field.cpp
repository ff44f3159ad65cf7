// Reading one field of a header block: the n-th line that starts with the name and a colon, with its
// continuation lines. The block ends at an empty line or at the end of the text; nothing past it is read.
#include "compose/header_field.h"

#include "platform/text/text_util.h"

namespace quillpost {

HeaderField GetHeaderField(std::string_view text, std::string_view name, int n) {
    HeaderField field;
    int seen = 0;
    size_t line = 0;
    while (line < text.size()) {
        const char first = text[line];
        const bool continuation = first == ' ' || first == '\t';
        if (!continuation && text.size() - line > name.size() && text[line + name.size()] == ':' &&
            EqualsIgnoreCase(text.substr(line, name.size()), name)) {
            if (seen++ == n) {
                // The value takes in every following line that starts with space or TAB.
                const size_t valueStart = line + name.size() + 1;
                size_t end = text.find('\n', valueStart);
                while (end != std::string_view::npos && end + 1 < text.size() &&
                       (text[end + 1] == ' ' || text[end + 1] == '\t'))
                    end = text.find('\n', end + 1);
                end = end == std::string_view::npos ? text.size() : end + 1;
                field.found = true;
                field.value = Trim(text.substr(valueStart, end - valueStart));
                field.endOffset = end;
                field.nameOffset = line;
                return field;
            }
        }
        const size_t lineFeed = text.find('\n', line);
        if (lineFeed == std::string_view::npos) break;
        line = lineFeed + 1;
        if (line < text.size() && (text[line] == '\r' || text[line] == '\n')) break;
    }
    return field;
}

}  // namespace quillpost
