// HTML to plain text in one pass in the old layout (ConvertHTML), and reference resolution for the
// HTML import. Both only look at
// characters inside the text they are given: a tag's last characters are read only within the tag.
#include "compose/html_text.h"

#include "compose/html_entities.h"
#include "compose/resource_read.h"
#include "platform/text/text_util.h"

#include <cctype>

namespace quillpost {
namespace {

// The tag's name in lower case, from its inner characters: letters and digits after an optional "/".
std::string TagName(std::string_view inner) {
    if (inner.starts_with('/')) inner.remove_prefix(1);
    std::string name;
    for (const char c : inner) {
        if (!std::isalnum(static_cast<unsigned char>(c))) break;
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

// What a tag gives in the text, from its inner characters (between "<" and ">"). The old break
// names are matched at the end of the tag as they always were; a <br/>, a list item or a heading
// also starts a new line unless the text is at a line start already.
std::string_view TagText(std::string_view inner, std::string_view text) {
    const auto endsWith = [&](std::string_view tail) {
        return inner.size() >= tail.size() && EqualsIgnoreCase(inner.substr(inner.size() - tail.size()), tail);
    };
    if (endsWith("/tr") || endsWith("br") || endsWith("/p") || endsWith("hr")) return "\r\n";
    if (endsWith("/td")) return " ";
    const std::string name = TagName(inner);
    const bool heading = name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
    if (name == "br") return "\r\n";
    const bool lineStart = text.empty() || text.ends_with("\r\n");
    if (!lineStart && (heading || name == "li" || name == "tr")) return "\r\n";
    return {};
}

}  // namespace

std::string ConvertHtmlToText(std::string_view html, int mode, uint32_t codePage) {
    std::string text;
    text.reserve(html.size());
    for (size_t i = 0; i < html.size(); ++i) {
        const char c = html[i];
        if (c == '<') {
            const size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;  // an unclosed tag is dropped to the end
            const std::string_view inner = html.substr(i + 1, end - i - 1);
            const std::string name = TagName(inner);
            i = end;
            // Style sheets and scripts are no text.
            if (!inner.starts_with('/') && (name == "style" || name == "script")) {
                const std::string closing = "</" + name;
                size_t at = end;
                while ((at = html.find("</", at)) != std::string_view::npos &&
                       !EqualsIgnoreCase(html.substr(at, closing.size()), closing))
                    at += 2;
                const size_t close = at == std::string_view::npos ? std::string_view::npos : html.find('>', at);
                if (close == std::string_view::npos) break;
                i = close;
                continue;
            }
            if (mode != 1) text += TagText(inner, text);
            continue;
        }
        if (c == '&') {
            if (const std::optional<HtmlEntity> entity = ReadHtmlEntity(html.substr(i))) {
                text += entity->codePoint == 0xA0 ? std::string(" ") : CodePointText(entity->codePoint, codePage);
                i += entity->length - 1;
                continue;
            }
        }
        text += c;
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
