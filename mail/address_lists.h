// Address lists as the Mail object hands them out: "a;b;" as GetAllRecipients writes them, or
// "a, b" inside a text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

inline std::string Listed(const std::vector<std::string>& addresses, std::string_view separator, bool trailing) {
    std::string joined;
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0 && !trailing) joined += separator;
        joined += addresses[i];
        if (trailing) joined += separator;
    }
    return joined;
}

}  // namespace quillpost
