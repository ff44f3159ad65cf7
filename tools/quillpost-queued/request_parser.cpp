// The frame reader and the queue-text parser of the service.
#include "tools/quillpost-queued/request_parser.h"

#include "compose/header_field.h"
#include "mail/queue_frame.h"
#include "platform/text/text_util.h"

#include <utility>

namespace quillpost::queued {
namespace {

// One header field of the block: its name and its unfolded value.
struct Field {
    std::string name;
    std::string value;
};

// Reads the field at pos (a line and its continuation lines); false at the end of the text or at
// a line that is not a field.
bool ReadField(std::string_view text, size_t& pos, Field* field) {
    // A field ends at the first CRLF that is not followed by a space or tab. A last line without
    // its CRLF is not taken as a field. Neither pos nor *field changes until the line has proved
    // to be one, so after false the caller still stands at the start of that line.
    size_t end = pos;
    for (;;) {
        const size_t lineEnd = text.find("\r\n", end);
        if (lineEnd == std::string_view::npos) return false;
        end = lineEnd + 2;
        if (end >= text.size() || (text[end] != '\t' && text[end] != ' ')) break;
    }
    const std::string_view line = text.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    field->name = std::string(line.substr(0, colon));
    std::string value;
    // Dropping CR and LF here joins the folded lines: " a,\r\n b\r\n" becomes "a, b". A quote or a
    // NUL passes through and is left to IsCleanValue.
    for (char c : line.substr(colon + 1))
        if (c != '\r' && c != '\n') value.push_back(c == '\t' ? ' ' : c);
    field->value = Trim(value, " ");
    pos = end;
    return true;
}

// Splits at commas outside double quotes and angle brackets.
std::vector<std::string> SplitEntries(std::string_view value) {
    // For example, "x, y" <a>, b gives two entries, "x, y" <a> and b, because the first comma is
    // inside quotes. A quote or bracket that is never closed makes the rest of the value one
    // entry.
    std::vector<std::string> entries;
    std::string current;
    bool quoted = false;
    int angle = 0;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        else if (!quoted && c == '<') ++angle;
        else if (!quoted && c == '>' && angle > 0) --angle;
        if (c == ',' && !quoted && angle == 0) {
            // Two commas in a row give an empty entry, which ParseQueueText skips; only an empty
            // last entry is dropped here.
            entries.push_back(Trim(current, " "));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!Trim(current, " ").empty()) entries.push_back(Trim(current, " "));
    return entries;
}

bool Refuse(std::string* error, std::string why) {
    *error = std::move(why);
    return false;
}

}  // namespace

bool IsCleanValue(std::string_view value) {
    // The length is given because the set contains a NUL, where a plain literal would end, leaving
    // the quote out of the check.
    return value.find_first_of(std::string_view("\r\n\0\"", 4)) == std::string_view::npos;
}

FrameReader::State FrameReader::Fail(std::string why) {
    error_ = std::move(why);
    text_.clear();
    return state_ = State::kInvalid;
}

FrameReader::State FrameReader::Feed(std::string_view bytes) {
    // A finished frame accepts no further call: even an empty one turns kComplete into kInvalid
    // and clears the text. An invalid frame stays invalid with its first error.
    if (state_ != State::kNeedMore) return state_ == State::kComplete ? Fail("bytes after the request") : state_;
    // The header may arrive in pieces, so it is gathered across calls and checked once, when its
    // last byte is in. Bytes left over in the same call are already text.
    if (header_.size() < queue_frame::kRequestHeaderSize) {
        const size_t take = std::min(bytes.size(), queue_frame::kRequestHeaderSize - header_.size());
        header_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (header_.size() < queue_frame::kRequestHeaderSize) return state_;
        if (queue_frame::GetNumber(header_, 0) != queue_frame::kMagic) return Fail("not a queue request");
        version_ = queue_frame::GetNumber(header_, 4);
        if (version_ != queue_frame::kVersion && version_ != queue_frame::kControlVersion)
            return Fail("unknown request version");
        // Held in 64 bits so that adding 4 cannot wrap round: a length of 100 must come with 104
        // in the field at offset 8.
        const uint64_t length = queue_frame::GetNumber(header_, 12);
        if (queue_frame::GetNumber(header_, 8) != length + 4) return Fail("inconsistent request lengths");
        if (length > maxTextBytes_) {
            tooLarge_ = true;
            return Fail(OverLimitText(length, maxTextBytes_));
        }
        // Nothing is reserved for what is only announced: a client that stalls holds what it sent.
        expected_ = static_cast<size_t>(length);
    }
    // The text never grows past expected_, so this subtraction cannot go below zero. With 100
    // expected and 90 held, 10 more bytes complete the frame and 11 refuse it.
    if (bytes.size() > expected_ - text_.size()) return Fail("bytes after the request");
    text_.append(bytes);
    // A request announcing no text is complete as soon as its header is.
    if (text_.size() == expected_) state_ = State::kComplete;
    return state_;
}

std::string OverLimitText(uint64_t size, uint64_t limit) {
    return "the message is " + std::to_string(size) + " bytes, over the limit of " + std::to_string(limit) +
           " bytes (--max-size)";
}

std::string AddressOf(std::string_view entry) {
    // The last bracket counts, so one inside a display name does no harm: "a<b" <c> gives c.
    // Without a closing bracket the rest of the entry is taken, and <> gives an empty address.
    const size_t open = entry.rfind('<');
    if (open == std::string_view::npos) return Trim(entry);
    const size_t close = entry.find('>', open);
    return std::string(entry.substr(open + 1, (close == std::string_view::npos ? entry.size() : close) - open - 1));
}

bool ParseServerItems(std::string_view value, std::map<std::string, std::string>* items) {
    size_t pos = 0;
    while (pos < value.size()) {
        while (pos < value.size() && (value[pos] == ';' || value[pos] == ' ')) ++pos;
        if (pos >= value.size()) break;
        const size_t equals = value.find("=\"", pos);
        if (equals == std::string_view::npos) return false;
        const size_t close = value.find('"', equals + 2);
        if (close == std::string_view::npos) return false;
        const std::string key = Trim(value.substr(pos, equals - pos), " ");
        // A key given twice is refused, so neither value silently wins. Pairs read before a
        // failure stay in the map.
        if (key.empty() || !items->emplace(key, std::string(value.substr(equals + 2, close - equals - 2))).second)
            return false;
        pos = close + 1;
        // Only ';' or the end may follow a closing quote: a="1"; b="2" is read as two items, while
        // a="1" b="2" is refused.
        if (pos < value.size() && value[pos] != ';') return false;
    }
    return true;
}

bool ParseQueueText(std::string text, Envelope* envelope, std::string* error) {
    // The block's lines, in their order; the first line that is none of them starts the message.
    static constexpr const char* kOrder[] = {"X-Sender", "X-Rcpt-To", "X-Delivery-Server", "X-Charset",
                                             "X-DeliveryNotification", "X-Bind-IP"};
    std::string senderField, recipientField;
    bool haveSender = false, haveRecipients = false, haveCharset = false, haveNotification = false;
    size_t pos = 0, next = 0;
    Field field;
    // Each field is read ahead with probe, and pos moves only once the line is accepted. The order
    // list is walked forward only, so optional lines may be missing, but a repeated or late one,
    // such as a second X-Sender, already belongs to the message.
    for (size_t probe = pos; next < std::size(kOrder) && ReadField(text, probe, &field); probe = pos) {
        while (next < std::size(kOrder) && !EqualsIgnoreCase(field.name, kOrder[next])) ++next;
        if (next == std::size(kOrder)) break;
        // Nothing may follow the notification line but the bind address.
        if (haveNotification && next != 5) break;
        switch (next) {
            case 0: senderField = field.value; haveSender = true; break;
            case 1: recipientField = field.value; haveRecipients = true; break;
            case 2:
                if (!ParseServerItems(field.value, &envelope->server)) return Refuse(error, "malformed X-Delivery-Server");
                break;
            case 3: envelope->charset = field.value; haveCharset = true; break;
            case 4: {
                // Ten digits at most, so std::stoull can neither overflow nor throw.
                if (field.value.empty() || field.value.size() > 10 ||
                    field.value.find_first_not_of("0123456789") != std::string::npos)
                    return Refuse(error, "malformed X-DeliveryNotification");
                envelope->deliveryNotification = static_cast<uint32_t>(std::stoull(field.value));
                haveNotification = true;
                break;
            }
            case 5: envelope->bindIp = field.value; break;
        }
        pos = probe;
        ++next;
    }
    // These two lines are required; the others may be absent.
    if (!haveCharset || !haveNotification) return Refuse(error, "queue header block incomplete");
    envelope->message = text.substr(pos);
    // A block without sender or recipient line leaves them to the caller's own headers.
    if (!haveSender) senderField = GetHeaderField(envelope->message, "X-Sender").value;
    if (!haveRecipients) recipientField = GetHeaderField(envelope->message, "X-Rcpt-To").value;
    envelope->sender = AddressOf(senderField);
    for (const std::string& entry : SplitEntries(recipientField)) {
        std::string address = AddressOf(entry);
        // Empty entries vanish here, so a list of nothing but commas ends as "no recipients". An
        // empty sender is let through.
        if (!address.empty()) envelope->recipients.push_back(std::move(address));
    }
    if (envelope->recipients.empty()) return Refuse(error, "no recipients");
    // Checked after the fallback above, so values from the block and from the message's own
    // headers meet the same rule.
    if (!IsCleanValue(envelope->sender) || !IsCleanValue(envelope->charset) || !IsCleanValue(envelope->bindIp))
        return Refuse(error, "an envelope value holds a line break, NUL or quote");
    for (const std::string& recipient : envelope->recipients)
        if (!IsCleanValue(recipient)) return Refuse(error, "a recipient holds a line break, NUL or quote");
    for (const auto& [key, value] : envelope->server)
        if (!IsCleanValue(key) || !IsCleanValue(value)) return Refuse(error, "a server value holds a NUL");
    return true;
}

}  // namespace quillpost::queued
