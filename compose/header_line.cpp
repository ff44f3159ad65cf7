// Keeps a composed header value on its own header line.
#include "compose/header_line.h"

namespace quillpost {

std::string KeepOnHeaderLine(std::string_view value) {
    std::string line(value);
    if (line.find_first_of("\r\n") == std::string::npos) return line;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\r' && line[i] != '\n') continue;
        const bool fold = line[i] == '\r' && i + 2 < line.size() && line[i + 1] == '\n' &&
                          (line[i + 2] == ' ' || line[i + 2] == '\t');
        if (fold) {
            i += 2;
            continue;
        }
        line[i] = ' ';
    }
    return line;
}

}  // namespace quillpost
