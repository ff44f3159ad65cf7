// Finding the characters a message charset would replace by look-alikes ("EUR" for "€") or "?",
// so that the user hears of it before the message goes out.
#include "tools/quillpost/charset_check.h"

#include "platform/text/code_page.h"

#include <algorithm>

namespace quillpost::cli {

std::string InexactCharacters(const std::vector<std::string_view>& texts, uint32_t codePage) {
    std::vector<std::u16string> found;
    for (const std::string_view text : texts) {
        const std::u16string wide = ToUtf16(text, CP_UTF8);
        for (size_t at = 0; at < wide.size();) {
            // A character is one unit, or the two of a surrogate pair.
            const size_t length = (wide[at] >= 0xD800 && wide[at] <= 0xDBFF && at + 1 < wide.size()) ? 2 : 1;
            const std::u16string unit = wide.substr(at, length);
            at += length;
            if (unit[0] < 0x80 || std::find(found.begin(), found.end(), unit) != found.end()) continue;
            const std::optional<std::string> local = WideToMultiByte(codePage, unit);
            if (!local || MultiByteToWide(codePage, *local) != unit) found.push_back(unit);
        }
    }
    std::string list;
    for (const std::u16string& unit : found) {
        if (!list.empty()) list += ' ';
        list += FromUtf16(unit, CP_UTF8);
    }
    return list;
}

}  // namespace quillpost::cli
