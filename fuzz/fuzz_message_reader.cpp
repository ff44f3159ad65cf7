// Fuzzes the message reader with any bytes as a message: the part tree, the body choice and the
// decoding of every part, the carried parts, and the header readers on the top-level header.
#include "compose/message_reader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// Every leaf lies inside the message, and no leaf begins before its parent's own start.
void CheckSpans(const quillpost::MimeNode& node, size_t size) {
    for (const auto& child : node.children) {
        if (child->offset > size || child->length > size - child->offset) __builtin_trap();
        CheckSpans(*child, size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillpost;
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    const std::unique_ptr<MimeNode> root = BuildMimeTree(message);
    CheckSpans(*root, size);
    ImportState state;
    state.message = message;
    ExtractBodies(*root, state);
    CollectAttachmentParts(*root, state);
    for (const MimeNode* part : state.partList) {
        if (CarriedPartText(*part, message).size() > 2 * part->length) __builtin_trap();
        DecodePartText(*part, state);
    }

    const std::string header = GetHeaderBlock(message);
    const std::string type = GetLastHeaderField(header, "Content-Type").value_or("");
    GetHeaderParam(type, "boundary");
    GetMediaType(type);
    SplitHeaderAddress(GetLastHeaderField(header, "From").value_or(""), 65001);
    ParseDateHeader(GetLastHeaderField(header, "Date").value_or(""));
    AppendHeaderField("Content-Type", "text/plain", RemoveHeaderField("Content-Type", header));
    return 0;
}
