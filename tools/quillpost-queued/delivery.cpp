// A delivery attempt: the engine set up from the relay, the client's server items or the exchanger
// lookup, then MAIL FROM, RCPT TO for every recipient, DATA. A 5xx answer is final; a 4xx answer,
// a connection that fails or a server that goes away is tried again later.
#include "tools/quillpost-queued/delivery.h"

#include "platform/system/error_text.h"
#include "platform/text/international_domain.h"
#include "platform/text/text_util.h"
#include "smtp/domain_routes.h"
#include "smtp/exchanger_connect.h"
#include "smtp/mta_sts.h"
#include "smtp/mx_lookup.h"
#include "smtp/smtp_engine.h"

namespace quillpost::queued {
namespace {

// A missing key and an item with an empty value both come back as an empty string, so callers
// cannot tell them apart.
std::string Item(const Envelope& envelope, const char* key) {
    const auto found = envelope.server.find(key);
    return found == envelope.server.end() ? std::string() : found->second;
}

int32_t Number(const std::string& text, int32_t fallback) {
    const std::optional<int32_t> value = PositiveDecimal(text.c_str());
    return value ? *value : fallback;
}

// The AuthType of the engine for the authType item of the queue block.
int32_t EngineAuthType(const std::string& item) {
    // The item's numbering differs from the engine's, so it is mapped case by case: item 4 becomes
    // engine type 1, item 2 becomes 3. A missing or unparsable item is read as 0 and, like any
    // number not listed, gives -1.
    switch (Number(item, 0)) {
        case 1: return 0;
        case 4: return 1;
        case 3: return 2;
        case 2: return 3;
        case 5: return 4;
        default: return -1;
    }
}

constexpr std::string_view kServerSays = "Server says: ";

DeliveryOutcome Failed(const char* stage, const CSmtp& engine) {
    // "Server says: 5.." is a refusal for good; everything else may pass later.
    const std::string& text = engine.lastError;
    // rfind with position 0 tests only the start of the text. "Server says: 550 no such user" is
    // permanent, while "Server says: 451 try later" or a connection error without that prefix
    // gives kRetry.
    const bool permanent = text.rfind("Server says: 5", 0) == 0;
    return {permanent ? DeliveryOutcome::kFailed : DeliveryOutcome::kRetry, std::string(stage) + ": " + Trim(text)};
}

// connected: the caller has connected already (to a recipient domain's exchanger).
DeliveryOutcome Transaction(CSmtp& engine, const std::string& sender, const std::vector<std::string>& recipients,
                            std::string message, const AcceptedFn& onAccepted, bool connected = false) {
    // The stored text cannot be re-encoded for a server without 8BITMIME: it goes as it is.
    engine.internationalEnvelope = CSmtp::NeedsSmtpUtf8(sender, recipients);
    engine.eightBitText = !IsAsciiText(message);
    if (!connected && !engine.ConnectServers()) return Failed("connect", engine);
    if (!engine.SayHello()) return Failed("greeting", engine);
    if (!engine.userName.empty() && !engine.password.empty() && !engine.Authenticate())
        return Failed("authentication", engine);
    if (!engine.MailFrom(sender)) return Failed("sender", engine);
    for (const std::string& recipient : recipients)
        if (!engine.RcptTo(recipient)) return Failed(("recipient <" + recipient + ">").c_str(), engine);
    engine.InsertReceivedHeader(message);
    if (!engine.SendData(message)) return Failed("data", engine);
    onAccepted(recipients);
    std::string reply = Trim(engine.lastError);
    if (reply.rfind(kServerSays, 0) == 0) reply.erase(0, kServerSays.size());
    engine.Quit();
    return {DeliveryOutcome::kDelivered, std::move(reply)};
}

}  // namespace

void ApplyClientServer(const Envelope& envelope, CSmtp& engine) {
    engine.serverList = Item(envelope, "host");
    engine.port = Number(Item(envelope, "port"), 25);
    engine.userName = Item(envelope, "user");
    engine.password = Item(envelope, "password");
    engine.computerName = Item(envelope, "helodomain");
    engine.sslEnabled = Item(envelope, "connecttype") == "1" ? 1 : 0;
    if (engine.sslEnabled == 1) {
        // A block written before tlsmode existed: what SSL_init would have chosen for the port.
        const std::string mode = Item(envelope, "tlsmode");
        engine.startTls = mode == "implicit" || (mode.empty() && engine.port == 465) ? 0 : 1;
        if (mode == "opportunistic") engine.specialFlags |= CSmtp::kOpportunisticTlsFlag;
    }
    engine.authType = EngineAuthType(Item(envelope, "authType"));
    engine.proxyServer = Item(envelope, "socksProxyServer");
    engine.proxyPort = Number(Item(envelope, "socksProxyPort"), 1080);
    engine.proxyUser = Item(envelope, "socksProxyUser");
    engine.proxyPassword = Item(envelope, "socksProxyPassword");
    engine.proxyProtocol = Number(Item(envelope, "proxyProtocol"), 1);
}

DeliveryOutcome Deliver(const Envelope& envelope, const std::vector<std::string>& pending,
                        const DeliverySettings& settings, const AcceptedFn& onAccepted) {
    const std::string mailFrom = Item(envelope, "mailfrom");
    const std::string sender = mailFrom.empty() ? envelope.sender : mailFrom;
    const auto prepare = [&](CSmtp& engine) {
        engine.timeoutMs = settings.timeoutMs;
        engine.localIp = envelope.bindIp;
        engine.dsnFlags = envelope.deliveryNotification;
        if (!settings.heloName.empty()) engine.computerName = settings.heloName;
    };
    if (!settings.relay.empty() || !Item(envelope, "host").empty()) {
        CSmtp engine;
        prepare(engine);
        if (!settings.relay.empty()) engine.serverList = settings.relay;
        else ApplyClientServer(envelope, engine);
        return Transaction(engine, sender, pending, envelope.message, onAccepted);
    }

    std::string replies;
    for (const auto& [domain, recipients] : RoutesByDomain(pending)) {
        std::vector<std::string> exchangers;
        uint32_t error = 0;
        if (!QueryMx(recipients.front(), exchangers, error)) {
            // A domain that does not exist or takes no mail will not start to; a resolver failure may pass.
            const bool final = error == win_error::kDnsNameError || error == win_error::kDnsNullMx ||
                               error == win_error::kInvalidParameter || error == win_error::kInvalidName;
            return {final ? DeliveryOutcome::kFailed : DeliveryOutcome::kRetry,
                    "exchanger lookup for " + domain + ": " + Trim(NativeErrorText(static_cast<int32_t>(error)))};
        }
        // A domain's MTA-STS policy is looked up before every attempt; what it refuses is tried
        // again later, never given up for that alone (RFC 8461 5.1).
        const std::string asciiDomain = AsciiDomain(domain).value_or(domain);
        const StsVerdict sts =
            ApplyStsPolicy(LookUpStsPolicy(asciiDomain, settings.timeoutMs, nullptr), asciiDomain, std::move(exchangers));
        if (!sts.failure.empty()) return {DeliveryOutcome::kRetry, "exchanger lookup for " + domain + ": " + sts.failure};
        CSmtp engine;
        prepare(engine);
        engine.directDelivery = 1;
        ExchangerConnection connection(engine);
        if (!connection.Connect(sts.exchangers, sts.tlsRequired, asciiDomain)) {
            // Held to TLS by DANE or the policy: tried again later, never given up for that alone.
            if (connection.TlsDemanded()) return {DeliveryOutcome::kRetry, "connect: " + connection.failure()};
            return Failed("connect", engine);
        }
        const DeliveryOutcome outcome = Transaction(engine, sender, recipients, envelope.message, onAccepted, true);
        if (outcome.kind != DeliveryOutcome::kDelivered) return outcome;
        replies += (replies.empty() ? "" : "; ") + domain + ": " + outcome.reason;
    }
    return {DeliveryOutcome::kDelivered, replies};
}

}  // namespace quillpost::queued
