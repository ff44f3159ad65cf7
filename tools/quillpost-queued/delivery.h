// One delivery attempt of a spooled message with the library's SMTP engine: to --relay when the
// service has one, else to the server the client named (X-Delivery-Server), else to the mail
// exchangers of the recipients' domains. Its outcome says what the service does next.
#pragma once

#include "smtp/smtp_engine.h"
#include "tools/quillpost-queued/envelope.h"

#include <functional>
#include <string>

namespace quillpost::queued {

struct DeliverySettings {
    std::string relay;         // "host port"; empty: none
    uint32_t timeoutMs = 60000;
    std::string heloName;      // empty: the engine's default
};

struct DeliveryOutcome {
    enum Kind { kDelivered, kRetry, kFailed } kind = kRetry;
    // The stage and the server's answer, never a credential; once delivered, the server's answer
    // to the message.
    std::string reason;
};

// Called as soon as a server has answered 250 to the message for these recipients, before QUIT, so
// that the caller can record them before anything else can fail.
using AcceptedFn = std::function<void(const std::vector<std::string>& recipients)>;

// Sets the engine up for the server the client named in its X-Delivery-Server items. TLS follows
// tlsmode; without it (an older client), TLS from the first byte on port 465 and STARTTLS elsewhere.
void ApplyClientServer(const Envelope& envelope, CSmtp& engine);

// Delivers to the recipients still pending: one transaction to a relay or the client's server, or
// one per recipient domain to that domain's exchangers. The outcome is that of the first
// transaction that fails; those before it have been reported through onAccepted.
DeliveryOutcome Deliver(const Envelope& envelope, const std::vector<std::string>& pending,
                        const DeliverySettings& settings, const AcceptedFn& onAccepted);

}  // namespace quillpost::queued
