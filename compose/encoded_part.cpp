// The stored attachment and inline parts: reading their sources, encoding each once into its complete
// part text, the Content-IDs of inline parts, and attaching a whole folder. A part name can never add
// a header line or leave its quoted parameter, whatever HeaderEncoding is.
#include "compose/smtp_message.h"

#include "compose/base64.h"
#include "compose/header_line.h"
#include "compose/media_type.h"
#include "compose/resource_read.h"
#include "compose/text_layout.h"
#include "platform/system/system_info.h"
#include "platform/text/code_page.h"
#include "platform/text/format_text.h"
#include "platform/text/text_util.h"

#include <algorithm>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace quillpost {
namespace {

constexpr std::string_view kAttachmentTag = "[AddAttachment]";
constexpr int kContentIdCounterEnd = 1000;

// Control characters would break the part headers; they become "_".
std::string WithoutControls(std::string_view name) {
    std::string clean(name);
    for (char& c : clean) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) c = '_';
    }
    return clean;
}

// The content of a quoted parameter, so that a quote or backslash cannot end the quotes: inside
// encoded-words they are written as Q escapes, in plain text escaped with a backslash.
std::string QuotedContent(std::string_view text) {
    const bool encodedWords = text.starts_with("=?");
    std::string quoted;
    quoted.reserve(text.size());
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            if (encodedWords) {
                quoted += c == '"' ? "=22" : "=5C";
                continue;
            }
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted;
}

// "name*=charset''value" with the value percent-escaped (RFC 2231), as numbered continuations of
// short pieces when it is long; an escape is never cut.
std::string ExtendedParameter(std::string_view name, std::string_view charset, std::string_view value,
                              std::string_view separator) {
    constexpr size_t kPieceLength = 60;
    const std::string escaped = PercentEscape(value, "!#$&+-.^_`|~");
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < escaped.size();) {
        size_t length = std::min(kPieceLength, escaped.size() - at);
        if (at + length < escaped.size()) {
            if (escaped[at + length - 1] == '%') length -= 1;
            else if (escaped[at + length - 2] == '%') length -= 2;
        }
        pieces.push_back(std::string_view(escaped).substr(at, length));
        at += length;
    }
    std::string text;
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) text += separator;
        text += name;
        if (pieces.size() > 1) text += "*" + std::to_string(i);
        text += "*=";
        if (i == 0) {
            text += KeepOnHeaderLine(charset);
            text += "''";
        }
        text += pieces[i];
    }
    return text;
}

bool IsMessageType(std::string_view type) {
    constexpr std::string_view kMessage = "message/rfc822";
    return StartsWithIgnoreCase(type, kMessage) && (type.size() == kMessage.size() || type[kMessage.size()] == ';' ||
                                                    type[kMessage.size()] == ' ');
}

// Text with CR LF line ends that a 7bit or 8bit part can carry: no NUL and no line over 998 bytes.
bool FitsEightBit(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return false;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        const size_t line = (end == std::string_view::npos ? text.size() : end) - at;
        if (line > 998) return false;
        if (end == std::string_view::npos) break;
        at = end + 2;
    }
    return true;
}

bool IsSevenBit(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

bool CSmtpMessage::AddEncodedPart(std::string_view name, std::string_view bytes, std::string_view contentId,
                                  std::string_view mediaType) {
    // Controls are cleaned before conversion: the escape sequences of a stateful charset such as
    // iso-2022-jp are themselves control bytes and must survive.
    const std::string localName = FromUtf16(ToUtf16(WithoutControls(name), CP_UTF8), CodePage);
    std::string type = mediaType.empty() ? ContentTypeForName(localName) : KeepOnHeaderLine(mediaType);
    const std::string headerName = EncodeHeaderText(HeaderOptions(), localName);
    const std::string encodedName = QuotedContent(headerName);
    const bool unfolded = (SpecialFlags & special_flags::kParametersUnfolded) != 0;

    // An attached message travels as itself (RFC 2046 5.2.1 allows no base64 for it), with CR LF line
    // ends; one that no 7bit or 8bit part can carry goes as plain bytes instead.
    std::string message;
    const bool isMessage = IsMessageType(type);
    if (isMessage) {
        message = NormalizeLineBreaks(bytes);
        if (!FitsEightBit(message)) type = "application/octet-stream";
    }
    const bool asItself = isMessage && type != "application/octet-stream";

    EncodedPart part;
    std::string& text = part.text;
    const size_t encodedSize = (bytes.size() + 2) / 3 * 4;
    text.reserve(encodedSize + (encodedSize / 76 + 1) * 2 + 5 * encodedName.size() + type.size() + contentId.size() + 256);
    text += "Content-Type: ";
    text += type;
    text += unfolded ? "; name=\"" : ";\r\n\tname=\"";
    text += encodedName;
    text += "\"\r\nContent-Transfer-Encoding: ";
    text += !asItself ? "base64" : IsSevenBit(message) ? "7bit" : "8bit";
    text += "\r\n";
    if (!contentId.empty()) {
        text += "Content-ID: <";
        text += contentId;
        text += ">\r\n";
    } else {
        text += unfolded ? "Content-Disposition: attachment; " : "Content-Disposition: attachment;\r\n\t";
        // An encoded name goes as an RFC 2231 parameter: encoded-words inside quotes are not MIME.
        if (headerName.starts_with("=?")) {
            text += ExtendedParameter("filename", Charset, localName, unfolded ? "; " : ";\r\n\t");
        } else {
            text += "filename=\"";
            text += encodedName;
            text += '"';
        }
        text += "\r\n";
    }
    text += "\r\n";
    if (asItself) {
        text += message;
        if (!message.empty() && !message.ends_with("\r\n")) text += "\r\n";
        text += "\r\n";
    } else {
        if (!bytes.empty()) AppendBase64(text, bytes, true, 76, "\r\n");
        text += "\r\n\r\n";
    }
    part.contentId = contentId;
    (contentId.empty() ? Attachments : Inlines).push_back(std::move(part));
    return true;
}

bool CSmtpMessage::ReadSource(const std::string& source, std::string_view tag, bool allowLocalHosts, std::string& bytes) {
    if (IsUrlSource(source)) {
        FetchLimits limits;
        limits.timeoutMs = ResourceTimeoutMs;
        limits.allowLocalHosts = allowLocalHosts;
        return FetchUrl(source, limits, bytes, LastErrorText);
    }
    return ReadFileToString(source, tag, bytes, LastErrorText);
}

bool CSmtpMessage::AddAttachmentFromSource(const std::string& source, std::string_view name, std::string_view mediaType) {
    std::string bytes;
    if (!ReadSource(source, kAttachmentTag, true, bytes)) return false;
    return AddEncodedPart(name, bytes, {}, mediaType);
}

std::string CSmtpMessage::AddInlineFromSource(const std::string& source, std::string_view name, bool allowLocalHosts) {
    std::string contentId = GenerateContentId(source);
    std::string bytes;
    // Paths taken from HTML may still carry the entity of "&".
    const std::string path = IsUrlSource(source) ? source : ReplaceAll(source, "&amp;", "&");
    if (!ReadSource(path, kAttachmentTag, allowLocalHosts, bytes)) return {};
    AddEncodedPart(name, bytes, contentId, {});
    return contentId;
}

std::string CSmtpMessage::AddInlineFromData(std::string_view name, std::string_view bytes) {
    std::string contentId = GenerateContentId(name);
    AddEncodedPart(name, bytes, contentId, {});
    return contentId;
}

std::string CSmtpMessage::GenerateContentId(std::string_view lengthSource) {
    std::string domain = !ComputerName.empty() ? ComputerName : NetBiosName();
    if (domain.empty()) domain = "QuillpostObj";
    domain = PercentEscape(domain, ".@-_");
    const auto taken = [&](const std::string& id) {
        return std::any_of(Inlines.begin(), Inlines.end(), [&](const EncodedPart& part) { return part.contentId == id; });
    };
    const uint32_t thread = CurrentThreadId();
    const long long seconds = static_cast<long long>(std::time(nullptr));
    std::string id;
    // The counter wraps after 999; when a message already holds the same text (a thousand inline parts
    // in one second), a serial number keeps the new one apart.
    for (int serial = 0; id.empty() || taken(id); ++serial) {
        id = FormatText("%dan$IN%d80%lld%03d", static_cast<int>(thread), static_cast<int>(lengthSource.size()), seconds,
                        ContentIdCounter);
        if (serial > 0) id += "." + std::to_string(serial);
        id += "@" + domain;
    }
    ContentIdCounter = (ContentIdCounter + 1) % kContentIdCounterEnd;
    return id;
}

int CSmtpMessage::AddAttachmentsFromFolder(const std::string& folderPath) {
    if (folderPath.empty()) return 0;
    const std::string folder = folderPath.back() == '/' ? folderPath : folderPath + "/";
    const std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir) return 0;
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir.get())) {
        struct stat status {};
        // Only regular files: no links, folders, FIFOs or devices, so nothing blocks or loops.
        if (fstatat(dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    int attached = 0;
    for (const std::string& name : names)
        if (AddAttachmentFromSource(folder + name, name, {})) ++attached;
    return attached;
}

}  // namespace quillpost
