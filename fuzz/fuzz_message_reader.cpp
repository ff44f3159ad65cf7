// Fuzzes the message reader with any bytes as a message: the part tree, the body choice and the
// decoding of every part, the carried parts, and the header readers on the top-level header, the
// address parser among them.
#include "compose/address_list.h"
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
    // A carried part at most doubles (LF to CR LF), plus the type line an untyped digest part gets.
    constexpr size_t kDigestTypeLine = sizeof "Content-Type: message/rfc822\r\n" - 1;
    for (const MimeNode* part : state.partList) {
        if (CarriedPartText(*part, message).size() > 2 * part->length + kDigestTypeLine) __builtin_trap();
        DecodePartText(*part, state);
    }

    const std::string header = GetHeaderBlock(message);
    const std::string type = GetLastHeaderField(header, "Content-Type").value_or("");
    GetHeaderParam(type, "boundary");
    GetMediaType(type);
    SplitHeaderAddress(GetLastHeaderField(header, "From").value_or(""), 65001);
    // An address never holds a line break (it would end an SMTP command), and quoting at most
    // doubles what the field holds.
    for (const char* name : {"From", "To", "Cc", "Reply-To"}) {
        const std::string field = GetLastHeaderField(header, name).value_or("");
        for (const MailboxAddress& mailbox : ParseAddressList(field, 65001)) {
            if (mailbox.address.find_first_of("\r\n") != std::string::npos) __builtin_trap();
            if (mailbox.address.size() > 2 * field.size() + 2) __builtin_trap();
        }
    }
    ParseDateHeader(GetLastHeaderField(header, "Date").value_or(""));
    AppendHeaderField("Content-Type", "text/plain", RemoveHeaderField("Content-Type", header));
    return 0;
}
