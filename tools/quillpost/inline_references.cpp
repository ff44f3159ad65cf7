// Rewriting the references of an HTML body to the inline images given beside it, so that a page
// written before the send can name its images by file name.
#include "tools/quillpost/inline_references.h"

#include <regex>

namespace quillpost::cli {
namespace {

std::string RegexEscaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\\/-])");
    return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

std::string LinkInlineImages(std::string html, const std::vector<std::pair<std::string, std::string>>& inlines) {
    for (const auto& [name, contentId] : inlines) {
        if (name.empty()) continue;
        // The attribute, "=", an optional quote, the name with or without "cid:", the same quote,
        // and then the end of the value.
        const std::regex reference("(\\s(?:[sS][rR][cC]|[bB][aA][cC][kK][gG][rR][oO][uU][nN][dD])\\s*=\\s*)([\"']?)"
                                   "(?:[cC][iI][dD]:)?" + RegexEscaped(name) + "\\2(?=[\\s>/\"']|$)");
        std::string id;  // "$" starts a group reference in the replacement
        for (const char c : contentId) id += c == '$' ? std::string("$$") : std::string(1, c);
        html = std::regex_replace(html, reference, "$1$2cid:" + id + "$2");
    }
    return html;
}

}  // namespace quillpost::cli
