// Reading delivery status notifications: the recipients a bounce names, from its RFC 3464
// message/delivery-status part (RFC 6522 multipart/report), or, for a mailer daemon's bounce
// without one, from the VERP address it was sent to. Knows nothing of files or output.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost::cli {

struct BouncedRecipient {
    std::string address;
    std::string action;      // "failed" or "delayed"
    std::string status;      // an RFC 3463 code such as "5.1.1", or "unknown"
    std::string diagnostic;  // the remote server's text, without its type ("smtp;")
};

// The recipients that failed or were delayed; none when the message is no bounce (a delivery
// status part that reports only deliveries included).
std::vector<BouncedRecipient> ReadBounce(std::string_view message);

// The recipient a VERP address names: bounces+ann=example.org@host gives ann@example.org (split at
// the first "+" and the last "="); none for an address of another shape.
std::optional<std::string> VerpRecipient(std::string_view address);

}  // namespace quillpost::cli
