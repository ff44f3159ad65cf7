// The header readers of the message reader: header blocks, the last occurrence of a field, media
// types, editing a header text, and the first mailbox of an address field. Every search runs inside
// the text it is given, so a part's header is read from the part alone.
#include "compose/address_list.h"
#include "compose/header_field.h"
#include "compose/header_text.h"
#include "compose/message_reader.h"
#include "compose/text_layout.h"
#include "platform/text/text_util.h"

namespace quillpost {
namespace {

// Works on text spans and keeps no state between calls. Field lookups go through GetHeaderField,
// whose offsets count from the start of the span it was given; removal and repeated searches rest
// on them. A value found that way can then be cut into media type and parameters, or into name and
// address. FindEmptyLine sets the boundary between header and body, both for copying a block out
// and for placing a new field.
constexpr std::string_view kBlanks = " \r\n\t";

// The length of the field name a line begins with: printable ASCII characters other than ":",
// followed by the colon, or by white space and the colon (the obsolete form of RFC 5322 4.5); 0
// when the line is no field.
size_t FieldNameLength(std::string_view line) {
    size_t name = 0;
    while (name < line.size() && line[name] > ' ' && line[name] < 127 && line[name] != ':') ++name;
    size_t colon = name;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) ++colon;
    return name > 0 && colon < line.size() && line[colon] == ':' ? name : 0;
}

}  // namespace

std::string_view ReadableMessage(std::string_view raw, std::string& storage) {
    if (raw.find('\n') != std::string_view::npos || raw.find('\r') == std::string_view::npos) return raw;
    storage = NormalizeLineBreaks(raw);
    return storage;
}

// The result is the offset of the empty line itself, not of the line feed before it: "A:
// 1\r\n\r\nx" gives 6. A NUL right after a line feed ends the search.
std::optional<size_t> FindEmptyLine(std::string_view text) {
    for (size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos; lineFeed = text.find('\n', lineFeed + 1)) {
        const size_t next = lineFeed + 1;
        if (next >= text.size() || text[next] == '\0') return std::nullopt;
        if (text[next] == '\n' || (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n')) return next;
    }
    return std::nullopt;
}

HeaderExtent FindHeaderExtent(std::string_view span, bool part) {
    size_t at = 0;
    if (part) {
        const size_t lineFeed = span.find('\n');
        at = lineFeed == std::string_view::npos ? span.size() : lineFeed + 1;
    }
    for (const size_t first = at; at < span.size();) {
        const size_t lineFeed = span.find('\n', at);
        const size_t next = lineFeed == std::string_view::npos ? span.size() : lineFeed + 1;
        const std::string_view line = span.substr(at, next - at);
        if (line == "\n" || line == "\r\n") return {at, next};
        // A line that is no field ends the block and begins the body (RFC 5322 wants an empty line
        // first; without one, the line is kept). An mbox "From " line may stand before the fields.
        const bool continuation = line[0] == ' ' || line[0] == '\t';
        if (!continuation && FieldNameLength(line) == 0 && !(at == first && !part && line.substr(0, 5) == "From "))
            return {at, at};
        at = next;
    }
    return {span.size(), span.size()};
}

std::string GetHeaderBlock(std::string_view span, bool part) {
    const std::string_view block = span.substr(0, FindHeaderExtent(span, part).headerEnd);
    // "Name :" becomes "Name:", so that the field readers find the obsolete form too.
    std::string text;
    text.reserve(block.size());
    for (size_t at = 0; at < block.size();) {
        const size_t lineFeed = block.find('\n', at);
        const size_t next = lineFeed == std::string_view::npos ? block.size() : lineFeed + 1;
        const std::string_view line = block.substr(at, next - at);
        const size_t name = line[0] == ' ' || line[0] == '\t' ? 0 : FieldNameLength(line);
        if (name > 0 && line[name] != ':') {
            text.append(line.substr(0, name));
            text.append(line.substr(line.find(':', name)));
        } else {
            text.append(line);
        }
        at = next;
    }
    return text;
}

std::optional<std::string> GetLastHeaderField(std::string_view span, std::string_view name) {
    std::optional<std::string> last;
    size_t from = 0;
    while (from < span.size()) {
        const HeaderField field = GetHeaderField(span.substr(from), name);
        if (!field.found) break;
        last = field.value;
        // endOffset counts from the substring, so it is added to from.
        from += field.endOffset;
        // GetHeaderField checks for an empty line only after moving on from its first line.
        // Started on the empty line, it would read the body as fields.
        if (from < span.size() && (span[from] == '\r' || span[from] == '\n')) break;
    }
    return last;
}

std::string GetMediaType(std::string_view value) {
    return Trim(value.substr(0, value.find(';')), " \r\n\t;");
}

std::string RemoveHeaderField(std::string_view name, std::string_view text) {
    const HeaderField field = GetHeaderField(text, name);
    if (!field.found) return std::string(text);
    std::string result(text.substr(0, field.nameOffset));
    result.append(text.substr(field.endOffset));
    return result;
}

std::string AppendHeaderField(std::string_view name, std::string_view value, std::string_view text) {
    const std::string line = Trim(std::string(name) + ": " + std::string(value), kBlanks) + "\r\n";
    if (const std::optional<size_t> empty = FindEmptyLine(text)) {
        std::string result(text);
        // Inserting at the empty line makes this the last field and leaves the body untouched.
        result.insert(*empty, line);
        return result;
    }
    return Trim(text, kBlanks) + "\r\n" + line + "\r\n";
}

HeaderAddress SplitHeaderAddress(std::string_view text, uint32_t codePage) {
    std::vector<MailboxAddress> list = ParseAddressList(text, codePage);
    if (list.empty()) return {};
    return {std::move(list.front().name), std::move(list.front().address)};
}

}  // namespace quillpost
