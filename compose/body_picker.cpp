// Choosing the bodies of a loaded message: which leaf parts become the plain-text and the HTML body,
// decoding a chosen part into UTF-8, and collecting every other leaf to be carried over as it is.
#include "compose/base64.h"
#include "compose/charset_table.h"
#include "compose/header_field.h"
#include "compose/header_text.h"
#include "compose/message_reader.h"
#include "compose/quoted_printable.h"
#include "compose/text_layout.h"
#include "compose/uuencode.h"
#include "platform/text/code_page.h"
#include "platform/text/text_util.h"

#include <algorithm>

namespace quillpost {
namespace {

// Passes on the value alone; where a missing field must be told from an empty one, the callers use
// HasField or read found themselves.
std::string FieldValue(std::string_view headers, std::string_view name) {
    return GetHeaderField(headers, name).value;
}

bool HasField(std::string_view headers, std::string_view name) { return GetHeaderField(headers, name).found; }

// A bare "text" media type (with or without parameters) is plain text.
bool IsPlainText(std::string_view contentType) {
    return StartsWithIgnoreCase(contentType, "text/plain") || EqualsIgnoreCase(GetMediaType(contentType), "text");
}

// Prefix tests, so "text/html; charset=utf-8" passes with its parameters, and so do "text/htm" and
// a bare "htm".
bool IsHtml(std::string_view contentType) {
    return StartsWithIgnoreCase(contentType, "text/htm") || StartsWithIgnoreCase(contentType, "htm");
}

// The code page of the part's known charset, 0 without one.
uint32_t PartCodePage(const MimeNode& node) {
    const std::string charset = GetHeaderParam(FieldValue(node.headers, "Content-Type"), "charset").value_or("");
    return charset.empty() ? 0 : CodePageForReading(charset);
}

// Takes at most one plain-text part and one HTML part, in that order. Text then HTML fills both
// bodies; HTML first ends the search, so a text part after it stays unused and is carried over by
// CollectAttachmentParts.
void PickBodyParts(const std::vector<std::unique_ptr<MimeNode>>& children, ImportState& state) {
    bool tookText = false;
    for (size_t i = 0; i < children.size(); ++i) {
        MimeNode& child = *children[i];
        if (IsAttachmentPart(child)) continue;
        if (state.hasHtml) return;
        // A part's charset also stands for the parts after it that name none.
        if (const uint32_t codePage = PartCodePage(child)) state.codePage = codePage;
        const std::string contentType = FieldValue(child.headers, "Content-Type");
        // Only a multipart at index 0 is entered, and its result is final: the siblings after it
        // are not looked at. A multipart further on ends the search at one of the type checks
        // below.
        if (i == 0 && StartsWithIgnoreCase(contentType, "multipart")) {
            PickBodyParts(child.children, state);
            return;
        }
        if (IsHtml(contentType)) {
            state.htmlBody = DecodePartText(child, state);
            child.used = true;
            state.hasHtml = true;
            return;
        }
        // After the text body only an HTML part directly behind it, attachments aside, can still
        // be taken; a second text part ends the search and is carried over.
        if (tookText) return;
        // A part without Content-Type counts as plain text, the MIME default.
        if (!IsPlainText(contentType) && !contentType.empty()) return;
        state.textBody = DecodePartText(child, state);
        child.used = true;
        state.hasText = true;
        tookText = true;
    }
}

void ClearUsed(MimeNode& node) {
    for (const auto& child : node.children) child->used = false;
}

bool IsUuencoded(std::string_view encoding) {
    return EqualsIgnoreCase(encoding, "uuencode") || EqualsIgnoreCase(encoding, "x-uue") ||
           EqualsIgnoreCase(encoding, "x-uuencode") || EqualsIgnoreCase(encoding, "uue");
}

}  // namespace

// The order of the tests matters: a text/plain part with a name is an attachment even without a
// disposition, while an unnamed text/html part with a Content-ID remains a body candidate. An
// unnamed image/png counts as an attachment only through its disposition, Content-ID or
// Content-Location.
bool IsAttachmentPart(const MimeNode& node) {
    // A message without any header block is plain text, as every part without fields is.
    const std::string_view headers = node.headers;
    if (StartsWithIgnoreCase(Trim(FieldValue(headers, "Content-Disposition")), "attachment")) return true;
    // A multipart part holds parts; only its disposition makes it an attachment.
    if (node.isMultipart) return false;
    const HeaderField contentType = GetHeaderField(headers, "Content-Type");
    if (contentType.found && !GetHeaderParam(contentType.value, "name").value_or("").empty()) return true;
    const std::string mediaType = GetMediaType(contentType.value);
    if (EqualsIgnoreCase(mediaType, "text/plain") || EqualsIgnoreCase(mediaType, "text/html")) return false;
    return HasField(headers, "Content-ID") || HasField(headers, "Content-Location");
}

// Follows the first child down through nested multiparts to the first leaf and picks bodies at
// that level. Must run before CollectAttachmentParts, which relies on the used flags set here.
void ExtractBodies(MimeNode& node, ImportState& state) {
    if (node.children.empty()) return;
    MimeNode& first = *node.children[0];
    if (IsAttachmentPart(first)) return;
    const std::string contentType = FieldValue(first.headers, "Content-Type");
    if (StartsWithIgnoreCase(contentType, "multipart")) {
        ExtractBodies(first, state);
        return;
    }
    state.textBody.clear();
    // Plain text followed by a multipart/alternative or multipart/related: the HTML may sit inside
    // the second part while its text stands in front.
    if (IsPlainText(contentType) && node.children.size() > 1) {
        MimeNode& second = *node.children[1];
        const std::string secondType = FieldValue(second.headers, "Content-Type");
        if (StartsWithIgnoreCase(secondType, "multipart/alternative") ||
            StartsWithIgnoreCase(secondType, "multipart/related")) {
            PickBodyParts(second.children, state);
            // The nested part supplied both bodies, so the leading text stays unused and is
            // carried over.
            if (state.hasText && state.hasHtml) return;
            if (state.hasHtml || state.hasText) {
                // The leading text is decoded after the nested parts, so without a known charset
                // of its own it takes the code page they left in state.
                state.textBody = DecodePartText(first, state);
                first.used = true;
                // The nested part gave only text, which the leading text has just replaced;
                // clearing the flags lets that nested text be carried over instead of lost.
                if (state.hasText) ClearUsed(second);
                state.hasText = true;
                return;
            }
            // Nothing was picked, yet the nested part opens with HTML: that HTML counts as an
            // attachment, which PickBodyParts skips. It becomes the HTML body here without being
            // marked used, so it is carried over as well.
            if (!second.children.empty() &&
                StartsWithIgnoreCase(FieldValue(second.children[0]->headers, "Content-Type"), "text/htm")) {
                state.textBody = DecodePartText(first, state);
                first.used = true;
                state.hasText = state.hasHtml = true;
                state.htmlBody = DecodePartText(*second.children[0], state);
                return;
            }
        }
    }
    PickBodyParts(node.children, state);
}

std::string DecodePartBytes(const MimeNode& node, std::string_view message) {
    // Offsets count from the start of the message, and the end is cut to its size. With offset
    // 100, length 50 and bodyOffset 120 the body is 30 bytes, or 10 if the message stops at 130.
    // The check below keeps the subtraction from wrapping and substr from throwing.
    const size_t end = std::min(message.size(), node.offset + node.length);
    if (node.offset >= message.size() || node.bodyOffset >= end) return {};
    const std::string_view body = message.substr(node.bodyOffset, end - node.bodyOffset);

    const std::string encoding = FieldValue(node.headers, "Content-Transfer-Encoding");
    if (EqualsIgnoreCase(encoding, "base64")) return DecodeBase64(body);
    if (EqualsIgnoreCase(encoding, "quoted-printable")) return DecodeQuotedPrintable(body);
    if (IsUuencoded(encoding)) {
        // The file's block, when the text names one; its begin and end lines are no data.
        const std::optional<UuencodedBlock> block = FindUuencodedBlock(body);
        return DecodeUuencode(block ? block->lines : body);
    }
    // Any other encoding, or none, leaves the bytes as they are.
    return std::string(body);
}

// The disposition's filename wins over the Content-Type name; only a uuencoded part without either
// takes the name from its block. The result is empty when nothing names the part.
std::string PartFileName(const MimeNode& node, std::string_view message) {
    for (const auto& [field, param] : {std::pair{"Content-Disposition", "filename"}, std::pair{"Content-Type", "name"}}) {
        const std::string name = GetHeaderParam(FieldValue(node.headers, field), param).value_or("");
        if (!name.empty()) return DecodeHeaderText(name, CP_UTF8);
    }
    if (!IsUuencoded(FieldValue(node.headers, "Content-Transfer-Encoding"))) return {};
    const size_t end = std::min(message.size(), node.offset + node.length);
    if (node.bodyOffset >= end) return {};
    const std::optional<UuencodedBlock> block = FindUuencodedBlock(message.substr(node.bodyOffset, end - node.bodyOffset));
    return block ? DecodeHeaderText(block->name, CP_UTF8) : std::string();
}

std::string DecodePartText(const MimeNode& node, ImportState& state) {
    const std::string charset = GetHeaderParam(FieldValue(node.headers, "Content-Type"), "charset").value_or("");
    const uint32_t known = PartCodePage(node);
    // The part's own charset comes first, then the last known one PickBodyParts met.
    const uint32_t codePage = known != 0 ? known : state.codePage;
    std::string bytes = DecodePartBytes(node, state.message);
    // The byte order mark is dropped only under a utf-8 label, since in other charsets these three
    // bytes can be ordinary characters. A body of just the mark is kept.
    if (EqualsIgnoreCase(charset, "utf-8") && bytes.size() > 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        bytes.erase(0, 3);
    }
    return ToUtf8Text(bytes, codePage);
}

// Lists unused leaves depth first, in message order. The pointers are not owned, so the node tree
// must outlive partList.
void CollectAttachmentParts(const MimeNode& node, ImportState& state) {
    for (const auto& child : node.children) {
        if (!child->children.empty()) CollectAttachmentParts(*child, state);
        else if (!child->used) state.partList.push_back(child.get());
    }
}

std::string CarriedPartText(const MimeNode& node, std::string_view message) {
    // The offset must not lie past the end of message, or substr throws; an overlong length is
    // merely cut.
    std::string_view text = message.substr(node.offset, node.length);
    // A leading "-" is taken as the boundary line in front of the part, and everything through its
    // line feed is dropped.
    if (!text.empty() && text[0] == '-') {
        if (const size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos) text.remove_prefix(lineFeed + 1);
    }
    // Outside a multipart/digest a part without Content-Type would be read as text/plain, so the
    // type is written out as the first line of the part's header block.
    if (node.digestMessage && !text.empty()) return "Content-Type: message/rfc822\r\n" + NormalizeLineBreaks(text);
    return NormalizeLineBreaks(text);
}

}  // namespace quillpost
