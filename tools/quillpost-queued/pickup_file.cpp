// Pickup files: envelope from the envelope headers, message without them.
#include "tools/quillpost-queued/pickup_file.h"

#include "compose/header_field.h"
#include "tools/quillpost-queued/request_parser.h"

#include <algorithm>

namespace quillpost::queued {
namespace {

// "Name:" at the start of an entry: a header field, not an address. A bulk-sender file with no
// recipients has its first header line glued to "x-receiver: ".
bool IsHeaderField(std::string_view entry) {
    // On a blank entry find_first_not_of returns npos, which substr would reject by throwing; min
    // turns it into the size and leaves an empty view.
    entry = entry.substr(std::min(entry.find_first_not_of(" \t\r\n"), entry.size()));
    const size_t name = entry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-");
    return name > 0 && name < entry.size() && entry[name] == ':';
}

void AddAddresses(const std::string& value, std::vector<std::string>* recipients, bool receiverLine = false) {
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= value.size(); ++i) {
        // Inside a quoted display name a backslash keeps the next character, a quote included.
        if (quoted && i + 1 < value.size() && value[i] == '\\') {
            ++i;
            continue;
        }
        if (i < value.size() && value[i] == '"') quoted = !quoted;
        if (i == value.size() || (value[i] == ',' && !quoted)) {
            const std::string_view entry = std::string_view(value).substr(start, i - start);
            start = i + 1;
            if (receiverLine && IsHeaderField(entry)) continue;
            std::string address = AddressOf(entry);
            if (!address.empty()) recipients->push_back(std::move(address));
        }
    }
}

// Every field called name, with its value, taken out of the header block.
std::vector<std::string> TakeFields(std::string& text, std::string_view name) {
    std::vector<std::string> values;
    // The search restarts after each removal because erasing shifts the offsets. The erase is also
    // what ends the loop, since the same field would otherwise be found again.
    for (HeaderField field = GetHeaderField(text, name); field.found; field = GetHeaderField(text, name)) {
        values.push_back(field.value);
        text.erase(field.nameOffset, field.endOffset - field.nameOffset);
    }
    return values;
}

}  // namespace

// Text is taken by value because the envelope fields are cut out of it before it becomes the
// message. On false the envelope may already hold a sender and recipients, so use it only after
// true.
bool ParsePickupFile(std::string text, Envelope* envelope, std::string* error) {
    // Both fields are removed before the branch, so neither remains in the message, whichever way
    // the sender is found.
    const std::vector<std::string> senders = TakeFields(text, "x-sender");
    const std::vector<std::string> receivers = TakeFields(text, "x-receiver");
    if (!senders.empty()) {
        envelope->sender = AddressOf(senders.front());
        for (const char* name : {"To", "Cc"})
            for (int n = 0;; ++n) {
                // Repeated To and Cc fields are read by index until one is missing. They are only
                // read, not taken, and so stay in the message.
                const HeaderField field = GetHeaderField(text, name, n);
                if (!field.found) break;
                AddAddresses(field.value, &envelope->recipients);
            }
    } else {
        // Without an x-sender field, From supplies the sender, and recipients come from x-receiver
        // alone.
        envelope->sender = AddressOf(GetHeaderField(text, "From").value);
    }
    for (const std::string& value : receivers) AddAddresses(value, &envelope->recipients, true);
    if (envelope->recipients.empty()) {
        *error = "no recipients";
        return false;
    }
    // Checked after parsing, so the test covers the addresses as AddressOf returned them,
    // whichever header they came from.
    if (!IsCleanValue(envelope->sender)) {
        *error = "the sender holds a line break, NUL or quote";
        return false;
    }
    for (const std::string& recipient : envelope->recipients)
        if (!IsCleanValue(recipient)) {
            *error = "a recipient holds a line break, NUL or quote";
            return false;
        }
    envelope->message = std::move(text);
    return true;
}

}  // namespace quillpost::queued
