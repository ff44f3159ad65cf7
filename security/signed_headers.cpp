/*
 * Turns header fields and bodies into the bytes that get hashed, and writes the h= list that tells
 * verifiers which fields went in. Fields splits the header block for both signature kinds, each
 * with its own name table. DomainKeysFields joins the fields raw and in message order, while
 * DkimFields picks repeated ones from the bottom and passes each through CanonicalField.
 * RelaxedBody does the same job for the body and shares no state with the rest.
 */
#include "security/signed_headers.h"

#include "platform/text/text_util.h"

#include <array>

namespace quillpost {
namespace {

constexpr std::array<std::string_view, 7> kDomainKeysSigned = {
    "message-id", "from", "to", "subject", "date", "mime-version", "content-type"};

struct DkimField {
    std::string_view name;
    bool overSign;  // listed once more than it occurs
};
// The order matters only for the over-signed names, which DkimFields appends in table order; the
// other listings follow the message. With one From above one Subject the list reads
// h=from:subject:from:subject.
constexpr DkimField kDkimSigned[] = {
    {"message-id", false}, {"from", true},         {"to", false},           {"cc", false},
    {"reply-to", false},   {"subject", true},      {"date", false},         {"mime-version", false},
    {"content-type", false}, {"content-transfer-encoding", false},
    // RFC 8058 4: a one-click unsubscribe counts only under a signature that covers both.
    {"list-unsubscribe", false}, {"list-unsubscribe-post", false},
};

// The name points into the constant tables and raw is a copy, so a Field does not depend on the
// header block it came from.
struct Field {
    std::string_view name;  // lower case, from the list
    std::string raw;        // the field with its continuation lines, ending in one CR LF
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The fields of the header block up to its first empty line whose names the signature lists.
template <typename Names, typename NameOf>
std::vector<Field> Fields(std::string_view block, const Names& names, NameOf nameOf) {
    std::vector<Field> fields;
    size_t start = 0;
    while (start < block.size() && block[start] != '\r' && block[start] != '\n') {
        size_t end = block.find('\n', start);
        // A line that starts with a blank continues the field before it, so "Subject: a", CR LF, "
        // b" is cut as one field.
        while (end != std::string_view::npos && end + 1 < block.size() && IsBlank(block[end + 1]))
            end = block.find('\n', end + 1);
        end = end == std::string_view::npos ? block.size() : end + 1;
        const std::string_view field = block.substr(start, end - start);
        const size_t colon = field.find(':');
        const size_t lineEnd = field.find('\n');
        // Only a stray continuation at the top of the block can start with a blank here. The colon
        // must stand in the first line; without any line feed lineEnd is npos, which is above
        // every colon position.
        if (!IsBlank(field[0]) && colon != std::string_view::npos && colon < lineEnd) {
            for (const auto& candidate : names) {
                if (!EqualsIgnoreCase(field.substr(0, colon), nameOf(candidate))) continue;
                std::string raw(TrimView(field, "\r\n"));
                raw += "\r\n";
                fields.push_back({nameOf(candidate), std::move(raw)});
                break;
            }
        }
        start = end;
    }
    return fields;
}

}  // namespace

SignedFields DomainKeysFields(std::string_view headerBlock) {
    SignedFields signedFields{"h=", {}};
    for (const Field& field : Fields(headerBlock, kDomainKeysSigned, [](std::string_view n) { return n; })) {
        if (signedFields.headerList.size() > 2) signedFields.headerList += ':';
        signedFields.headerList += field.name;
        signedFields.data += field.raw;
    }
    return signedFields;
}

SignedFields DkimFields(std::string_view headerBlock, bool relaxed) {
    const std::vector<Field> fields = Fields(headerBlock, kDkimSigned, [](const DkimField& f) { return f.name; });
    SignedFields signedFields{"h=", {}};
    const auto list = [&](std::string_view name) {
        if (signedFields.headerList.size() > 2) signedFields.headerList += ':';
        signedFields.headerList += name;
    };
    // The j-th listing of a name takes the j-th instance counted from the bottom.
    for (size_t i = 0; i < fields.size(); ++i) {
        list(fields[i].name);
        // skip counts the earlier listings of this name, and the walk from the bottom passes over
        // that many instances. With To fields at 1 and 4, the listing for 1 has skip 0 and takes
        // 4, and the listing for 4 has skip 1 and takes 1.
        size_t skip = 0;
        for (size_t k = 0; k < i; ++k) skip += fields[k].name == fields[i].name;
        for (size_t k = fields.size(); k-- > 0;) {
            if (fields[k].name != fields[i].name || skip-- != 0) continue;
            signedFields.data += CanonicalField(fields[k].raw, relaxed);
            break;
        }
    }
    // A listing without an instance signs the field's absence.
    for (const DkimField& field : kDkimSigned)
        if (field.overSign) list(field.name);
    return signedFields;
}

std::string CanonicalField(std::string_view raw, bool relaxed, bool withLineEnd) {
    std::string out;
    if (!relaxed) {
        out = TrimView(raw, "\r\n");
    } else {
        const size_t colon = raw.find(':');
        out.reserve(raw.size());
        for (char c : TrimView(raw.substr(0, colon), " \t")) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        out += ':';
        bool blank = false;
        for (char c : colon == std::string_view::npos ? std::string_view() : raw.substr(colon + 1)) {
            // Dropping the line breaks unfolds the field into one line.
            if (c == '\r' || c == '\n') continue;
            if (IsBlank(c)) {
                blank = true;
                continue;
            }
            if (blank && out.back() != ':') out += ' ';
            blank = false;
            out += c;
        }
    }
    // DkimSignatureHeader passes false, as the signature's own header is hashed last and without
    // its line end.
    if (withLineEnd) out += "\r\n";
    return out;
}

// Blanks at a line's end vanish, other runs of them become one space, and empty lines at the end
// of the body are cut. "a", two spaces, "b ", CR LF, CR LF gives "a b" CR LF; an empty body stays
// empty.
std::string RelaxedBody(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 2);
    size_t keep = 0;  // out's length up to the last line that has more than blanks
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find("\r\n", at);
        const bool broken = end != std::string_view::npos;
        if (!broken) end = body.size();
        const size_t before = out.size();
        bool blank = false;
        for (const char c : body.substr(at, end - at)) {
            if (IsBlank(c)) {
                blank = true;
                continue;
            }
            if (blank) out += ' ';
            blank = false;
            out += c;
        }
        out += "\r\n";
        // More than the two bytes of CR LF means the line has text. Empty lines in the middle
        // survive because a later line with text moves keep past them.
        if (out.size() > before + 2) keep = out.size();
        at = broken ? end + 2 : end;
    }
    out.resize(keep);
    return out;
}

}  // namespace quillpost
