// Building the part tree of a message. A part begins at its own boundary line (so its header text
// begins with that line) and ends where the next boundary line begins; the preamble and the text
// after the closing boundary belong to no part. Boundaries count only at the start of a line, and
// each part's header is read from the part alone, so a hostile message costs time and memory in
// proportion to its size.
#include "compose/message_reader.h"

#include "platform/text/text_util.h"

#include <algorithm>

namespace quillpost {
namespace {

constexpr size_t kMaxBoundaryLine = 1024;

bool IsMultipart(std::string_view headers) {
    return StartsWithIgnoreCase(GetLastHeaderField(headers, "Content-Type").value_or(""), "multipart");
}

std::string AsPlainText(std::string_view headers) {
    return AppendHeaderField("Content-Type", "text/plain", RemoveHeaderField("Content-Type", headers));
}

// The largest end over a node and its descendants.
size_t Extent(const MimeNode& node) {
    size_t extent = node.offset + node.length;
    for (const auto& child : node.children) extent = std::max(extent, Extent(*child));
    return extent;
}

class TreeBuilder {
public:
    explicit TreeBuilder(std::string_view message) : message_(message) {}

    // The tree of span [start, start + length) whose own header lies in its first headerLength bytes;
    // below the top, the span is a part that begins with its boundary line.
    std::unique_ptr<MimeNode> Build(size_t start, size_t length, size_t headerLength, int depth) {
        auto root = std::make_unique<MimeNode>();
        const std::string_view span = message_.substr(start, length);
        const bool part = depth > 0;
        const HeaderExtent extent = FindHeaderExtent(span.substr(0, headerLength), part);
        std::string headers = GetHeaderBlock(span.substr(0, headerLength), part);
        const std::string contentType = GetLastHeaderField(headers, "Content-Type").value_or("");
        const std::string boundary = GetHeaderParam(contentType, "boundary").value_or("");
        if (!StartsWithIgnoreCase(contentType, "multipart") || depth >= kMaxMimeDepth) {
            root->children.push_back(Leaf(start, length, std::move(headers), start + extent.bodyStart));
            return root;
        }
        root->headers = std::move(headers);
        root->offset = start;
        root->bodyOffset = start + extent.bodyStart;
        root->isMultipart = true;
        if (boundary.empty()) {
            root->children.push_back(Leaf(start, length, AsPlainText(root->headers), root->bodyOffset));
            return root;
        }
        // The parts of a digest are messages unless they say otherwise (RFC 2046 5.1.5).
        digest_ = StartsWithIgnoreCase(contentType, "multipart/digest");
        Scan(*root, start, span, ("--" + boundary).substr(0, kMaxBoundaryLine), depth, extent.bodyStart);
        return root;
    }

private:
    std::unique_ptr<MimeNode> Leaf(size_t offset, size_t length, std::string headers, size_t bodyOffset) {
        auto leaf = std::make_unique<MimeNode>();
        leaf->offset = offset;
        leaf->length = length;
        leaf->bodyOffset = bodyOffset;
        leaf->headers = std::move(headers);
        ++parts_;
        return leaf;
    }

    // A part from its boundary line to end: a leaf with its own header, which may say multipart
    // only where the part is read as one (asPlain).
    std::unique_ptr<MimeNode> PartLeaf(size_t offset, size_t length, bool asPlain) {
        const std::string_view part = message_.substr(offset, length);
        const HeaderExtent extent = FindHeaderExtent(part, true);
        std::string headers = GetHeaderBlock(part, true);
        if (asPlain && IsMultipart(headers)) headers = AsPlainText(headers);
        const bool untypedMessage = digest_ && !GetLastHeaderField(headers, "Content-Type");
        if (untypedMessage) headers = AppendHeaderField("Content-Type", "message/rfc822", headers);
        auto leaf = Leaf(offset, length, std::move(headers), offset + extent.bodyStart);
        leaf->digestMessage = untypedMessage;
        return leaf;
    }

    bool BoundaryAt(std::string_view span, size_t at, std::string_view line) const {
        return (at == 0 || span[at - 1] == '\n') && span.size() - at >= line.size() &&
               EqualsIgnoreCase(span.substr(at, line.size()), line);
    }

    // The next boundary line at or after from; npos when there is none.
    size_t NextBoundary(std::string_view span, size_t from, std::string_view line) const {
        for (size_t at = from; at < span.size();) {
            if (BoundaryAt(span, at, line)) return at;
            const size_t lineFeed = span.find('\n', at);
            if (lineFeed == std::string_view::npos) return std::string_view::npos;
            at = lineFeed + 1;
        }
        return std::string_view::npos;
    }

    // Past the closing line of a nested part that ends at extent.
    static size_t AfterNestedPart(std::string_view span, size_t extent) {
        size_t at = std::min(extent, span.size());
        while (at < span.size() && (span[at] == '\r' || span[at] == '\n')) ++at;
        const size_t lineFeed = span.find('\n', at);
        return lineFeed == std::string_view::npos ? at : lineFeed + 1;
    }

    // The parts of span from its body on: a boundary line in the header block, such as the line
    // that opens a nested part, delimits nothing inside that part.
    void Scan(MimeNode& root, size_t start, std::string_view span, const std::string& line, int depth, size_t body) {
        size_t open = std::string_view::npos;
        bool seen = false;
        for (size_t p = body;;) {
            const size_t d = NextBoundary(span, p, line);
            if (d == std::string_view::npos) break;
            seen = true;
            if (open == std::string_view::npos) {
                open = d;
                p = d + 1;
                continue;
            }
            size_t resume = d;
            const std::string_view part = span.substr(open, d - open);
            if (IsMultipart(GetHeaderBlock(part, true)) && depth + 1 < kMaxMimeDepth) {
                // The nested part runs to the end of the span until its own closing boundary ends it.
                const bool digest = digest_;
                auto child = Build(start + open, span.size() - open, d - open, depth + 1);
                digest_ = digest;
                const size_t extent = Extent(*child) - start;
                if (extent > d) resume = AfterNestedPart(span, extent);
                root.children.push_back(std::move(child));
            } else {
                root.children.push_back(PartLeaf(start + open, d - open, false));
            }
            open = std::string_view::npos;
            if (resume >= span.size()) return;
            if (BoundaryAt(span, resume, line)) {
                if (span.substr(resume + line.size(), 2) == "--") return;
                open = resume;
                // Past the limit the rest of the text stays in this last part.
                if (parts_ >= kMaxMimeParts) break;
                p = resume + 1;
            } else {
                p = resume;
            }
        }
        if (open != std::string_view::npos) {
            root.children.push_back(PartLeaf(start + open, span.size() - open, true));
        } else if (!seen) {
            root.children.push_back(Leaf(root.offset, span.size(), AsPlainText(root.headers), root.bodyOffset));
        }
    }

    std::string_view message_;
    size_t parts_ = 0;
    bool digest_ = false;  // the parts being scanned belong to a multipart/digest
};

}  // namespace

std::unique_ptr<MimeNode> BuildMimeTree(std::string_view message) {
    TreeBuilder builder(message);
    return builder.Build(0, message.size(), message.size(), 0);
}

}  // namespace quillpost
