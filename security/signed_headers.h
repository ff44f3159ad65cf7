// Which header fields the DomainKeys and DKIM signatures cover, and their canonical forms. The two
// lists differ on purpose: DomainKeys keeps its historic list; DKIM also signs the fields a
// receiver shows or decodes by (Cc, Reply-To, Content-Transfer-Encoding) and over-signs From and
// Subject, listing each once more than it occurs, so that a field added above the signed ones
// breaks the signature instead of being shown in their place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct SignedFields {
    std::string headerList;  // "h=name:name:..."
    std::string data;        // the fields to hash, each canonical and ending in CR LF
};

// DomainKeys: every listed field in message order, simple form.
SignedFields DomainKeysFields(std::string_view headerBlock);
// DKIM: the listed fields, each listing paired with its instance counted from the bottom (RFC 6376
// 5.4.2), then the over-signing listings; relaxed selects the relaxed header canonicalization.
SignedFields DkimFields(std::string_view headerBlock, bool relaxed);

// A header field's canonical form: simple is the raw text; relaxed lower-cases the name, unfolds,
// reduces blank runs to one space and drops the blanks at the ends of the value and around the
// colon (RFC 6376 3.4.2). Both end in one CR LF unless withLineEnd is false.
std::string CanonicalField(std::string_view raw, bool relaxed, bool withLineEnd = true);

// The relaxed body (RFC 6376 3.4.4): blanks at line ends dropped, blank runs made one space, empty
// lines at the end dropped; a non-empty body ends in CR LF, an empty one stays empty.
std::string RelaxedBody(std::string_view body);

}  // namespace quillpost
