// HTML to plain text in one pass, and reference resolution for the HTML import. Both only look at
// characters inside the text they are given: a tag's last characters are read only within the tag.
#include "compose/html_text.h"

#include "compose/resource_read.h"
#include "platform/text_util.h"

namespace quillpost {
namespace {

struct Entity {
    std::string_view name;
    char value;
};
constexpr Entity kEntities[] = {{"&lt;", '<'}, {"&gt;", '>'}, {"&nbsp;", ' '}};

// What a tag gives in the text, from its inner characters (between "<" and ">").
std::string_view TagText(std::string_view inner) {
    const auto endsWith = [&](std::string_view tail) {
        return inner.size() >= tail.size() && EqualsIgnoreCase(inner.substr(inner.size() - tail.size()), tail);
    };
    if (endsWith("/tr") || endsWith("br") || endsWith("/p") || endsWith("hr")) return "\r\n";
    if (endsWith("/td")) return " ";
    return {};
}

}  // namespace

std::string ConvertHtmlToText(std::string_view html, int mode) {
    std::string text;
    text.reserve(html.size());
    size_t tagStart = std::string_view::npos;
    for (size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (tagStart != std::string_view::npos) {
            if (c == '>') {
                if (mode != 1) text += TagText(html.substr(tagStart + 1, i - tagStart - 1));
                tagStart = std::string_view::npos;
            }
            continue;
        }
        if (c == '<') {
            tagStart = i;
            continue;
        }
        bool decoded = false;
        if (c == '&') {
            for (const Entity& entity : kEntities) {
                if (html.substr(i, entity.name.size()) == entity.name) {
                    text += entity.value;
                    i += entity.name.size() - 1;
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded) text += c;
    }
    return text;
}

std::string ResolveReference(std::string_view base, std::string_view reference) {
    if (reference.find(':') != std::string_view::npos || reference.starts_with("\\\\")) return std::string(reference);
    std::string path(reference);
    for (char& c : path)
        if (c == '\\') c = '/';
    const bool urlBase = IsUrlSource(base);
    if (!urlBase && path.starts_with('/')) return path;
    std::string_view prefix;
    if (urlBase && path.starts_with('/')) {
        const size_t host = base.find("://") + 3;
        prefix = base.substr(0, base.find('/', host));
        return std::string(prefix) + path;
    }
    const size_t last = base.rfind('/');
    if (last != std::string_view::npos && last >= 1) prefix = base.substr(0, last + 1);
    return std::string(prefix) + path;
}

}  // namespace quillpost
