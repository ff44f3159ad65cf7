// Reading delivery status notifications. The report part's fields come in groups separated by
// empty lines: the first is about the message, each later one about one recipient.
#include "tools/quillpost/bounce_reader.h"

#include "compose/header_field.h"
#include "compose/message_reader.h"
#include "platform/text/text_util.h"

namespace quillpost::cli {
namespace {

// Folded and hostile values become one line: every control character (a folding line break, an
// escape sequence a server put into its text) turns into one space.
std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        const bool control = static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        if (!control) {
            line.push_back(c);
        } else if (!line.empty() && line.back() != ' ') {
            line.push_back(' ');
        }
    }
    return Trim(line);
}

std::string Field(std::string_view group, std::string_view name) {
    return OneLine(GetHeaderField(group, name).value);
}

// "rfc822; ann@example.org" (RFC 3464 2.3.2): the address after its type, without angle brackets.
std::string TypedAddress(std::string_view value) {
    const size_t semicolon = value.find(';');
    std::string address = Trim(semicolon == std::string_view::npos ? value : value.substr(semicolon + 1));
    if (address.size() >= 2 && address.front() == '<' && address.back() == '>') address = address.substr(1, address.size() - 2);
    return address;
}

// The groups of a delivery status part, split at its empty lines.
std::vector<std::string_view> FieldGroups(std::string_view text) {
    std::vector<std::string_view> groups;
    size_t start = 0;
    for (size_t at = 0; at <= text.size();) {
        const size_t lineFeed = text.find('\n', at);
        const size_t next = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        const bool empty = TrimView(text.substr(at, next - at)).empty();
        if (empty || next >= text.size()) {
            const std::string_view group = text.substr(start, (empty ? at : next) - start);
            if (!TrimView(group).empty()) groups.push_back(group);
            start = next;
        }
        if (next >= text.size()) break;
        at = next;
    }
    return groups;
}

std::string MediaType(const MimeNode& node) {
    return ToLowerAscii(GetMediaType(GetHeaderField(node.headers, "Content-Type").value));
}

// The first delivery status part of the tree (RFC 6533's global form included); a returned
// message inside the bounce is not opened, so its own reports are not taken for this one.
const MimeNode* FindStatusPart(const MimeNode& node) {
    for (const auto& child : node.children) {
        if (child->isMultipart) {
            if (const MimeNode* found = FindStatusPart(*child)) return found;
            continue;
        }
        const std::string type = MediaType(*child);
        if (type == "message/delivery-status" || type == "message/global-delivery-status") return child.get();
    }
    return nullptr;
}

std::vector<BouncedRecipient> ReadStatusPart(const MimeNode& part, std::string_view message) {
    const std::string text = DecodePartBytes(part, message);
    const std::vector<std::string_view> groups = FieldGroups(text);
    std::vector<BouncedRecipient> recipients;
    for (size_t g = 1; g < groups.size(); ++g) {
        BouncedRecipient recipient;
        recipient.action = ToLowerAscii(Field(groups[g], "Action"));
        if (recipient.action != "failed" && recipient.action != "delayed") continue;
        // The address the sender gave (ORCPT) is the one its list holds; the final one may be an alias's.
        std::string address = TypedAddress(Field(groups[g], "Original-Recipient"));
        if (address.empty()) address = TypedAddress(Field(groups[g], "Final-Recipient"));
        if (address.empty()) continue;
        recipient.address = std::move(address);
        // "5.1.1 (bad destination mailbox)": the code without its comment.
        const std::string status = Field(groups[g], "Status");
        recipient.status = status.substr(0, status.find_first_of(" ("));
        if (recipient.status.empty()) recipient.status = "unknown";
        const std::string diagnostic = Field(groups[g], "Diagnostic-Code");
        const size_t semicolon = diagnostic.find(';');
        recipient.diagnostic = Trim(semicolon == std::string::npos ? diagnostic : diagnostic.substr(semicolon + 1));
        recipients.push_back(std::move(recipient));
    }
    return recipients;
}

std::string AddressOf(std::string_view value) {
    const size_t open = value.rfind('<');
    const size_t close = value.rfind('>');
    if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        return Trim(value.substr(open + 1, close - open - 1));
    return Trim(value.substr(0, value.find(',')));
}

// A bounce that carries no report still comes from the mailer daemon or the postmaster; a
// person's reply, an out-of-office note included, does not.
bool FromMailerDaemon(std::string_view headers) {
    const std::string from = AddressOf(GetHeaderField(headers, "From").value);
    const std::string local = ToLowerAscii(from.substr(0, from.rfind('@')));
    return local == "mailer-daemon" || local == "postmaster";
}

bool IsAtomText(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> VerpRecipient(std::string_view address) {
    const size_t at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view local = address.substr(0, at);
    const size_t plus = local.find('+');
    const size_t equals = local.rfind('=');
    if (plus == std::string_view::npos || equals == std::string_view::npos || equals < plus) return std::nullopt;
    const std::string_view user = local.substr(plus + 1, equals - plus - 1);
    const std::string_view domain = local.substr(equals + 1);
    if (user.empty() || domain.find('.') == std::string_view::npos || domain.front() == '.' || domain.back() == '.')
        return std::nullopt;
    for (const char c : user)
        if (!IsAtomText(c)) return std::nullopt;
    for (const char c : domain)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
            return std::nullopt;
    return std::string(user) + "@" + std::string(domain);
}

std::vector<BouncedRecipient> ReadBounce(std::string_view message) {
    const std::unique_ptr<MimeNode> tree = BuildMimeTree(message);
    if (const MimeNode* part = FindStatusPart(*tree)) return ReadStatusPart(*part, message);
    const std::string headers = GetHeaderBlock(message);
    if (!FromMailerDaemon(headers)) return {};
    // The address the bounce was delivered to: the delivery agent's fields first, then To.
    for (const char* name : {"Delivered-To", "X-Original-To", "To"}) {
        for (int n = 0;; ++n) {
            const HeaderField field = GetHeaderField(headers, name, n);
            if (!field.found) break;
            if (const std::optional<std::string> recipient = VerpRecipient(AddressOf(field.value)))
                return {{*recipient, "failed", "unknown", ""}};
        }
    }
    return {};
}

}  // namespace quillpost::cli
