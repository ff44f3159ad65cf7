// The message reader: an existing RFC 822 / MIME message, held once in a buffer, described as a tree
// of byte spans; the header readers that work on it; and the choice of which leaf parts become the
// plain-text and HTML bodies. Only header blocks are copied. The reader rejects nothing: malformed
// structure degrades in fixed ways. It is bounded against hostile input: nesting depth, part count
// and every search stay within their part's span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct MimeNode {
    size_t offset = 0;
    size_t length = 0;
    size_t bodyOffset = 0;  // where the body after the header block starts
    bool used = false;      // taken as a body
    std::string headers;    // the span's header block
    bool isMultipart = false;
    bool digestMessage = false;  // a part of a digest without a Content-Type: message/rfc822
    std::vector<std::unique_ptr<MimeNode>> children;
};

// Limits against hostile messages: deeper multipart parts are read as leaves, and a multipart part
// stops opening new parts once the whole tree holds kMaxMimeParts (the rest of its text stays in its
// last part, so no byte is lost).
constexpr int kMaxMimeDepth = 64;
constexpr size_t kMaxMimeParts = 10000;

// What one load finds: the bodies (UTF-8), which kinds were found, and the leaves to carry over.
struct ImportState {
    std::string_view message;  // the whole message
    uint32_t codePage = 65001; // for parts without a known charset; a picked part's charset replaces it
    bool hasText = false;
    bool hasHtml = false;
    std::string textBody;
    std::string htmlBody;
    std::vector<const MimeNode*> partList;
};

// The message as the reader reads it: in a message without any line feed each lone CR ends a line
// (the text is copied into storage with CR LF line ends); any other message is read where it lies.
std::string_view ReadableMessage(std::string_view raw, std::string& storage);

// The position right after the line feed that ends the header block (the start of the empty line),
// searched in text only; none when there is no empty line.
std::optional<size_t> FindEmptyLine(std::string_view text);
// Where the header block at the start of span ends (at its empty line, or at the first line that is
// neither a field nor a continuation) and where the body begins (after that empty line, or with
// that line). A part's span begins with its boundary line, which belongs to its header block.
struct HeaderExtent {
    size_t headerEnd;
    size_t bodyStart;
};
HeaderExtent FindHeaderExtent(std::string_view span, bool part = false);
// The span's header block, its last line break included.
std::string GetHeaderBlock(std::string_view span, bool part = false);
// The value of the last field called name in the header block at the start of span.
std::optional<std::string> GetLastHeaderField(std::string_view span, std::string_view name);
// A parameter of a field value ("boundary", "charset", "name"); none when absent.
std::optional<std::string> GetHeaderParam(std::string_view value, std::string_view param);
// The media type of a Content-Type value: the text before the first ";", trimmed.
std::string GetMediaType(std::string_view value);
// The header text without the first field of that name and its continuation lines.
std::string RemoveHeaderField(std::string_view name, std::string_view text);
// The header text with "name: value" CR LF added before its empty line (or at its end).
std::string AppendHeaderField(std::string_view name, std::string_view value, std::string_view text);

struct HeaderAddress {
    std::string name;  // decoded, UTF-8
    std::string address;
};
// The first mailbox of an address field (From, Reply-To); empty texts when it has none.
HeaderAddress SplitHeaderAddress(std::string_view text, uint32_t codePage);

// A calendar date-time in the machine's local time zone.
struct LocalDateTime {
    int year, month, day, hour, minute, second, dayOfWeek;
};
std::optional<LocalDateTime> ParseDateHeader(std::string_view text);

// The part tree of a message: the root's children are the top-level parts (one leaf for a
// single-part message).
std::unique_ptr<MimeNode> BuildMimeTree(std::string_view message);

bool IsAttachmentPart(const MimeNode& node);
// Chooses the bodies among the tree's parts and marks the parts taken.
void ExtractBodies(MimeNode& root, ImportState& state);
// A part's body decoded by its transfer encoding, as bytes.
std::string DecodePartBytes(const MimeNode& node, std::string_view message);
// The file name a part gives: its Content-Disposition "filename", its Content-Type "name", or the
// name on the begin line of a uuencoded part; decoded to UTF-8, empty when there is none.
std::string PartFileName(const MimeNode& node, std::string_view message);
// A part's body decoded by its transfer encoding and converted from its charset to UTF-8.
std::string DecodePartText(const MimeNode& node, ImportState& state);
// The leaves not taken as bodies, in tree order, into state.partList.
void CollectAttachmentParts(const MimeNode& root, ImportState& state);
// What a leaf carries over as a stored part: its bytes without its boundary line, with every line
// break CR LF; the untyped part of a digest says that it is a message.
std::string CarriedPartText(const MimeNode& node, std::string_view message);

}  // namespace quillpost
