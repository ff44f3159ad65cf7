// Fuzzes the composer: a message built from fuzzed display names, subject, body and attachments in
// every header and transfer encoding is read back by the message reader, which must find the same
// parts with the same bytes and the sender's and first recipient's addresses unchanged, whatever
// the names hold.
#include "compose/message_reader.h"
#include "compose/smtp_message.h"
#include "compose/text_layout.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Leaves(const quillpost::MimeNode& node, std::vector<const quillpost::MimeNode*>& leaves) {
    if (node.children.empty()) {
        leaves.push_back(&node);
        return;
    }
    for (const auto& child : node.children) Leaves(*child, leaves);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quillpost;
    if (size < 1) return 0;
    const uint8_t settings = data[0];
    // The fields after the settings byte, separated by 0x01.
    std::vector<std::string> fields;
    std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (size_t at; (at = rest.find('\x01')) != std::string_view::npos && fields.size() < 9; rest.remove_prefix(at + 1))
        fields.emplace_back(rest.substr(0, at));
    fields.emplace_back(rest);
    fields.resize(10);

    CSmtpMessage message;
    message.Charset = "utf-8";
    message.CodePage = 65001;
    message.HeaderEncoding = settings % 3;
    message.NoWrapBody = (settings & 4) != 0;
    message.TransferEncoding = 1 + (settings >> 3) % 4;
    message.BodyFormat = (settings >> 5) & 1;
    message.From = fields[0].substr(0, 250);
    message.FromAddr = "sender@example.com";
    message.AddRecipient("rcpt@example.com", fields[1].substr(0, 250), 0);
    message.Subject = fields[2];
    message.BodyText = NormalizeLineBreaks(fields[3]);
    std::vector<std::string> attached;
    for (size_t i = 4; i + 1 < fields.size(); i += 2) {
        if (fields[i].empty() && fields[i + 1].empty()) continue;
        message.AddEncodedPart(fields[i].substr(0, 250), fields[i + 1], {}, "application/octet-stream");
        attached.push_back(fields[i + 1]);
    }
    std::string text;
    message.BuildMessage(text, false, false);

    const std::unique_ptr<MimeNode> root = BuildMimeTree(text);
    std::vector<const MimeNode*> leaves;
    Leaves(*root, leaves);
    // The body, with the text alternative the build made of an HTML body, then the attachments.
    const size_t bodies = message.BodyFormat != 0 && !message.AltBody.empty() ? 2 : 1;
    if (leaves.size() != bodies + attached.size()) __builtin_trap();
    for (size_t i = 0; i < attached.size(); ++i)
        if (DecodePartBytes(*leaves[bodies + i], text) != attached[i]) __builtin_trap();
    const std::string header = GetHeaderBlock(text);
    if (SplitHeaderAddress(GetLastHeaderField(header, "From").value_or(""), 65001).address != "sender@example.com")
        __builtin_trap();
    if (SplitHeaderAddress(GetLastHeaderField(header, "To").value_or(""), 65001).address != "rcpt@example.com")
        __builtin_trap();
    return 0;
}
