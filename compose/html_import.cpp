// HTML import: an HTML document becomes the HTML body, and every image its src and background
// attributes (quoted with " or ' or not at all) and the url()s of its style attributes name is
// embedded once as an inline part referenced by "cid:". HTML from outside is not trusted by default:
// its file references must stay inside the base folder (after symbolic links are followed), and its
// URLs may not reach loopback, link-local or private-network hosts. SpecialFlags 0x00010000 lifts
// both for HTML the caller trusts. Also the body loaders for a file or URL source.
#include "compose/smtp_message.h"

#include "compose/resource_read.h"
#include "compose/text_layout.h"
#include "platform/system/error_text.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>
#include <memory>

namespace quillpost {
namespace {

constexpr std::string_view kReadTag = "[ReadFileToString]";
constexpr std::string_view kAttributes[] = {"src", "background"};

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The path with every symbolic link and "." or ".." resolved; empty when it does not exist.
std::string RealPath(const std::string& path) {
    const std::unique_ptr<char, FreeDeleter> real(::realpath(path.empty() ? "." : path.c_str(), nullptr));
    return real ? std::string(real.get()) : std::string();
}

bool Inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool IsBlank(char c) { return c == ' ' || c == '\n' || c == '\t'; }

// A reference to an image inside one tag: where its value starts and ends.
struct ImageAttribute {
    size_t valueStart = 0;  // first character of the value, after an opening quote
    size_t valueEnd = 0;    // one past its last character
    char quote = 0;         // the quote around the value: '"', '\'' or none
    bool inStyle = false;   // a CSS url() inside a style attribute, which needs no quotes
};

// The value starting at html[at], quoted with " or ' or not at all, ending before tagEnd.
ImageAttribute ValueAt(std::string_view html, size_t at, size_t tagEnd) {
    ImageAttribute value;
    if (at < tagEnd && (html[at] == '"' || html[at] == '\'')) value.quote = html[at];
    value.valueStart = value.quote ? at + 1 : at;
    size_t end = value.valueStart;
    // An unquoted value also ends at a line break or tab, which no file name of an HTML page holds.
    while (end < tagEnd && !(value.quote ? html[end] == value.quote : IsBlank(html[end]) || html[end] == '\r')) ++end;
    value.valueEnd = end;
    return value;
}

bool IsWebLink(std::string_view html, const ImageAttribute& value) {
    return StartsWithIgnoreCase(html.substr(value.valueStart, value.valueEnd - value.valueStart), "http://");
}

// Where the value of an attribute name (matched as a prefix, letter case ignored) after the blank at
// html[i] starts: after "=" and optional spaces; none without "=".
std::optional<size_t> AttributeValueStart(std::string_view html, size_t i, size_t tagEnd, std::string_view attribute) {
    const size_t name = i + 1;
    if (name + attribute.size() > tagEnd || !EqualsIgnoreCase(html.substr(name, attribute.size()), attribute))
        return std::nullopt;
    size_t at = name + attribute.size();
    while (at < tagEnd && html[at] == ' ') ++at;
    if (at >= tagEnd || html[at] != '=') return std::nullopt;
    ++at;
    while (at < tagEnd && html[at] == ' ') ++at;
    return at;
}

// Looks for "src" or "background" (a prefix match, letter case ignored) after a blank, then "=",
// within html[from, tagEnd). Values of web links are skipped when keepWebLinks is on.
bool FindImageAttribute(std::string_view html, size_t from, size_t tagEnd, bool keepWebLinks, ImageAttribute& found) {
    for (size_t i = from; i < tagEnd; ++i) {
        if (!IsBlank(html[i])) continue;
        for (const std::string_view attribute : kAttributes) {
            const std::optional<size_t> at = AttributeValueStart(html, i, tagEnd, attribute);
            if (!at) continue;
            const ImageAttribute value = ValueAt(html, *at, tagEnd);
            if (keepWebLinks && IsWebLink(html, value)) {
                i = value.valueEnd > i ? value.valueEnd - 1 : i;
                break;
            }
            found = value;
            return true;
        }
    }
    return false;
}

// Every url(...) of the tag's style attributes, as images named by the same rules.
void FindStyleImages(std::string_view html, size_t from, size_t tagEnd, bool keepWebLinks,
                     std::vector<ImageAttribute>& found) {
    for (size_t i = from; i < tagEnd; ++i) {
        if (!IsBlank(html[i])) continue;
        const std::optional<size_t> styleAt = AttributeValueStart(html, i, tagEnd, "style");
        if (!styleAt) continue;
        const ImageAttribute style = ValueAt(html, *styleAt, tagEnd);
        for (size_t url = style.valueStart; url + 4 <= style.valueEnd; ++url) {
            if (!EqualsIgnoreCase(html.substr(url, 4), "url(")) continue;
            size_t start = url + 4;
            while (start < style.valueEnd && html[start] == ' ') ++start;
            ImageAttribute value;
            value.inStyle = true;
            if (start < style.valueEnd && (html[start] == '"' || html[start] == '\'') && html[start] != style.quote)
                value.quote = html[start++];
            size_t end = start;
            while (end < style.valueEnd && (value.quote ? html[end] != value.quote : html[end] != ')' && html[end] != ' '))
                ++end;
            value.valueStart = start;
            value.valueEnd = end;
            url = end;
            if (end > start && !(keepWebLinks && IsWebLink(html, value))) found.push_back(value);
        }
        i = style.valueEnd;
    }
}

// The key one image is embedded under: the reference, with a URL's scheme and host in lower case
// ("HTTP://Host/x.png" is "http://host/x.png").
std::string ReferenceKey(const std::string& reference) {
    if (!IsUrlSource(reference)) return reference;
    const size_t host = reference.find("://") + 3;
    const size_t path = std::min(reference.find('/', host), reference.size());
    return ToLowerAscii(reference.substr(0, path)) + reference.substr(path);
}

}  // namespace

bool CSmtpMessage::MayEmbed(const std::string& source, const std::string& baseFolder, std::string& readPath) {
    readPath = source;
    if (SpecialFlags & special_flags::kTrustedHtml) return true;
    if (IsUrlSource(source)) return true;  // the download itself keeps away from local hosts
    const std::string real = RealPath(ReplaceAll(source, "&amp;", "&"));
    const std::string folder = RealPath(baseFolder);
    // Reading the resolved path keeps a link from being re-pointed between the check and the read.
    readPath = real;
    if (!real.empty() && !folder.empty() && Inside(real, folder)) return true;
    LastErrorText = NativeErrorText(static_cast<int32_t>(win_error::kAccessDenied), "[ImportHtml]");
    return false;
}

bool CSmtpMessage::ImportHtmlBody(std::string_view htmlText, std::string base, bool baseIsFolder, bool keepWebLinks) {
    const std::string html = NormalizeLineBreaks(htmlText);
    if (baseIsFolder && !base.empty() && base.back() != '/') base += '/';
    const bool trusted = (SpecialFlags & special_flags::kTrustedHtml) != 0;
    // References resolve against the folder part of base; untrusted files must stay below it.
    const size_t lastSlash = base.rfind('/');
    const std::string baseFolder = lastSlash == std::string::npos ? std::string(".") : base.substr(0, lastSlash + 1);
    std::map<std::string, std::string> embedded;  // exact full reference -> "cid:..."

    std::string out;
    out.reserve(html.size());
    size_t copied = 0;
    for (size_t tag = html.find('<'); tag != std::string::npos; tag = html.find('<', tag + 1)) {
        size_t tagEnd = html.find('>', tag);
        if (tagEnd == std::string::npos) tagEnd = html.size();
        std::vector<ImageAttribute> references;
        if (ImageAttribute attribute; FindImageAttribute(html, tag, tagEnd, keepWebLinks, attribute))
            references.push_back(attribute);
        FindStyleImages(html, tag, tagEnd, keepWebLinks, references);
        std::sort(references.begin(), references.end(),
                  [](const ImageAttribute& a, const ImageAttribute& b) { return a.valueStart < b.valueStart; });
        for (const ImageAttribute& attribute : references) {
            if (attribute.valueStart < copied) continue;  // a url() inside the src value already taken
            std::string value = Trim(std::string_view(html).substr(attribute.valueStart, attribute.valueEnd - attribute.valueStart), "\"' ");
            // A file URL keeps its path, so an absolute path stays absolute.
            if (StartsWithIgnoreCase(value, "file://")) value.erase(0, 7);
            const std::string reference = ResolveReference(base, value);

            std::string written = value;
            const auto known = embedded.find(ReferenceKey(reference));
            if (known != embedded.end()) {
                written = known->second;
            } else {
                const std::string source = ReplaceAll(reference, "%20", " ");
                const size_t nameStart = source.find_last_of("/\\");
                const std::string name = ToLowerAscii(nameStart == std::string::npos ? source : source.substr(nameStart + 1));
                const std::string sourceUtf8 = FromUtf16(ToUtf16(source, CodePage), CP_UTF8);
                const std::string nameUtf8 = FromUtf16(ToUtf16(name, CodePage), CP_UTF8);
                if (std::string readPath; MayEmbed(sourceUtf8, baseFolder, readPath)) {
                    const std::string contentId = AddInlineFromSource(readPath, nameUtf8, trusted);
                    if (!contentId.empty()) {
                        written = "cid:" + contentId;
                        embedded.emplace(ReferenceKey(reference), written);
                    }
                }
            }
            out.append(html, copied, attribute.valueStart - copied);
            const bool addQuotes = !attribute.quote && !attribute.inStyle;
            if (addQuotes) out += '"';
            out += written;
            if (addQuotes) out += '"';
            copied = attribute.valueEnd;
        }
        tag = tagEnd > tag ? tagEnd - 1 : tag;
    }
    out.append(html, copied, std::string::npos);
    BodyText = std::move(out);
    BodyFormat = 1;
    return true;
}

bool CSmtpMessage::ImportBodyFromSource(const std::string& source) {
    std::string bytes;
    if (!ReadSource(source, kReadTag, true, bytes)) return false;
    BodyText = std::move(bytes);
    return true;
}

bool CSmtpMessage::ImportHtmlFromSource(const std::string& source) {
    std::string html;
    if (!ReadSource(source, kReadTag, true, html)) return false;
    // The page's own address is the base, so its references resolve against its folder.
    return ImportHtmlBody(html, source, false, (SpecialFlags & special_flags::kWebLinksKept) != 0);
}

}  // namespace quillpost
