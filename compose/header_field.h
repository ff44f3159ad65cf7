// Reading one field of a header block.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost {

struct HeaderField {
    bool found = false;
    std::string value;      // trimmed of space, CR, LF and TAB
    size_t endOffset = 0;   // just past the untrimmed value (start of the next field line)
    size_t nameOffset = 0;  // where the field name starts
};

// The n-th (0 = first) field called name (letter case ignored) in the header block at the start of text.
HeaderField GetHeaderField(std::string_view text, std::string_view name, int n = 0);

}  // namespace quillpost
