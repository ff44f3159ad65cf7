// HTML import: an HTML document becomes the HTML body, and every image its src and background
// attributes name is embedded once as an inline part referenced by "cid:". HTML from outside is not
// trusted by default: its file references must stay inside the base folder (after symbolic links are
// followed), and its URLs may not reach loopback or link-local hosts. SpecialFlags 0x00010000 lifts
// both for HTML the caller trusts. Also the body loaders for a file or URL source.
#include "compose/smtp_message.h"

#include "compose/resource_read.h"
#include "compose/text_layout.h"
#include "platform/code_page.h"
#include "platform/error_text.h"
#include "platform/text_util.h"

#include <climits>
#include <cstdlib>
#include <map>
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

// An attribute that names an image inside one tag: where its value starts and ends.
struct ImageAttribute {
    size_t valueStart = 0;  // first character of the value, after an opening quote
    size_t valueEnd = 0;    // one past its last character
    bool quoted = false;
};

// Looks for "src" or "background" (a prefix match, letter case ignored) after a blank, then "=",
// within html[from, tagEnd). Values of web links are skipped when keepWebLinks is on.
bool FindImageAttribute(std::string_view html, size_t from, size_t tagEnd, bool keepWebLinks, ImageAttribute& found) {
    for (size_t i = from; i < tagEnd; ++i) {
        if (!IsBlank(html[i])) continue;
        size_t name = i + 1;
        for (const std::string_view attribute : kAttributes) {
            if (name + attribute.size() > tagEnd || !EqualsIgnoreCase(html.substr(name, attribute.size()), attribute))
                continue;
            size_t at = name + attribute.size();
            while (at < tagEnd && html[at] == ' ') ++at;
            if (at >= tagEnd || html[at] != '=') break;
            ++at;
            while (at < tagEnd && html[at] == ' ') ++at;
            ImageAttribute value;
            value.quoted = at < tagEnd && html[at] == '"';
            value.valueStart = value.quoted ? at + 1 : at;
            size_t end = value.valueStart;
            // An unquoted value also ends at a line break or tab, which no file name of an HTML page holds.
            while (end < tagEnd && !(value.quoted ? html[end] == '"' : IsBlank(html[end]) || html[end] == '\r')) ++end;
            value.valueEnd = end;
            if (keepWebLinks && StartsWithIgnoreCase(html.substr(value.valueStart, end - value.valueStart), "http://")) {
                i = end > i ? end - 1 : i;
                break;
            }
            found = value;
            return true;
        }
    }
    return false;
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
        ImageAttribute attribute;
        if (!FindImageAttribute(html, tag, tagEnd, keepWebLinks, attribute)) continue;

        std::string value = Trim(std::string_view(html).substr(attribute.valueStart, attribute.valueEnd - attribute.valueStart), "\" ");
        // A file URL keeps its path, so an absolute path stays absolute.
        if (StartsWithIgnoreCase(value, "file://")) value.erase(0, 7);
        const std::string reference = ResolveReference(base, value);

        std::string written = value;
        const auto known = embedded.find(reference);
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
                    embedded.emplace(reference, written);
                }
            }
        }
        out.append(html, copied, attribute.valueStart - copied);
        if (!attribute.quoted) out += '"';
        out += written;
        out += '"';
        copied = attribute.valueEnd;
        if (attribute.quoted && copied < tagEnd && html[copied] == '"') ++copied;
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
