// The queue header block: sender, recipients, delivery server, charset, delivery notification and
// bind address, in that order.
#include "mail/queue_block.h"

#include "platform/text/text_util.h"

#include <initializer_list>
#include <utility>

namespace quillpost {
namespace {

// Ignores case, so the lower-case names BuildQueueBlock passes match a header however it was
// written.
bool HasHeader(const CSmtpMessage& message, std::string_view name) {
    for (const HeaderTable::Entry& entry : message.Headers)
        if (EqualsIgnoreCase(entry.name, name)) return true;
    return false;
}

// Stops at the first value that fails; an empty list passes.
bool AllSafe(std::initializer_list<std::string_view> values) {
    for (std::string_view value : values)
        if (!IsSafeEnvelopeValue(value)) return false;
    return true;
}

// Ends every line but the last with ",\r\n\t" and drops what trails the last entry.
std::string RecipientLine(const CSmtpMessage& message) {
    const HeaderTextOptions options = message.HeaderOptions();
    std::string line = "X-Rcpt-To: ";
    for (const auto* list : {&message.ToList, &message.CcList, &message.BccList}) {
        const bool bcc = list == &message.BccList;
        for (const Recipient& recipient : *list) {
            // Bcc names are written as they are, which is why PickupEnvelopeIsSafe checks them. To
            // and Cc names are encoded, and left out when they only repeat the address.
            if (bcc && !recipient.name.empty())
                line += "\"" + recipient.name + "\" ";
            else if (!bcc && !recipient.name.empty() && !EqualsIgnoreCase(recipient.name, recipient.address))
                line += "\"" + EncodeHeaderText(options, recipient.name) + "\" ";
            line += "<" + recipient.address + ">,\r\n\t";
        }
    }
    while (!line.empty() && std::string_view(",\r\n\t ").find(line.back()) != std::string_view::npos) line.pop_back();
    // Two recipients give "X-Rcpt-To: <A>,", a line break and tab, then "<B>". With none, the
    // space after the colon is trimmed too and a bare "X-Rcpt-To:" remains.
    return line + "\r\n";
}

// The block numbers the types differently from the AuthType property: 1 is written as 4, and 3 as
// 2. The -1 that put_AuthType also accepts falls to 0.
int32_t AuthTypeCode(int32_t authType) {
    switch (authType) {
        case 0: return 1;
        case 1: return 4;
        case 2: return 3;
        case 3: return 2;
        case 4: return 5;
        default: return 0;
    }
}

// How the service is to set up TLS: the same mode as this engine would use.
std::string TlsMode(const CSmtp& engine) {
    if (engine.sslEnabled != 1) return {};
    if (engine.startTls == 0) return "implicit";
    return (engine.specialFlags & CSmtp::kOpportunisticTlsFlag) != 0 ? "opportunistic" : "starttls";
}

std::string DeliveryServerLine(const CSmtpMessage& message, const CSmtp& engine) {
    const std::pair<const char*, std::string> items[] = {
        {"host", EqualsIgnoreCase(engine.serverList, "smarthost") ? std::string() : engine.serverList},
        {"port", std::to_string(engine.port)},
        {"user", engine.userName},
        {"password", engine.password},
        {"mailfrom", message.ReturnPath},
        {"helodomain", engine.computerName},
        {"ehlo", "0"},
        {"connecttype", engine.sslEnabled == 1 ? "1" : "0"},
        {"authType", std::to_string(AuthTypeCode(engine.authType))},
        {"socksProxyServer", engine.proxyServer},
        {"socksProxyPort", std::to_string(engine.proxyPort)},
        {"socksProxyUser", engine.proxyUser},
        {"socksProxyPassword", engine.proxyPassword},
        {"proxyProtocol", std::to_string(engine.proxyProtocol)},
        {"tlsmode", TlsMode(engine)},
    };
    std::string line = "X-Delivery-Server:;";
    for (size_t i = 0; i < std::size(items); ++i) {
        line += std::string(items[i].first) + "=\"" + items[i].second + "\";";
        line += i + 1 < std::size(items) ? "\r\n\t" : "\r\n";
    }
    return line;
}

}  // namespace

// The length 4 is needed because the set contains a NUL: without it the view would end there, and
// neither NUL nor the double quote would be looked for. An empty value passes.
bool IsSafeEnvelopeValue(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0\"", 4)) == std::string_view::npos;
}

// To and Cc names are not looked at here; QueueEnvelopeIsSafe adds them.
bool PickupEnvelopeIsSafe(const CSmtpMessage& message) {
    if (!AllSafe({message.From, message.FromAddr, message.ReturnPath})) return false;
    for (const auto* list : {&message.ToList, &message.CcList, &message.BccList})
        for (const Recipient& recipient : *list)
            if (!IsSafeEnvelopeValue(recipient.address)) return false;
    for (const Recipient& recipient : message.BccList)
        if (!IsSafeEnvelopeValue(recipient.name)) return false;
    return true;
}

// The port, proxy and flag numbers need no check, as their decimal text cannot hold any of the
// refused characters.
bool QueueEnvelopeIsSafe(const CSmtpMessage& message, const CSmtp& engine) {
    if (!PickupEnvelopeIsSafe(message)) return false;
    for (const auto* list : {&message.ToList, &message.CcList})
        for (const Recipient& recipient : *list)
            if (!IsSafeEnvelopeValue(recipient.name)) return false;
    return AllSafe({engine.serverList, engine.userName, engine.password, engine.computerName, engine.proxyServer,
                    engine.proxyUser, engine.proxyPassword, engine.localIp, message.Charset});
}

// Does no checking of its own; call QueueEnvelopeIsSafe first. A sender or recipient header
// already in the message's table suppresses the line built here.
std::string BuildQueueBlock(const CSmtpMessage& message, const CSmtp& engine) {
    std::string block;
    if (!HasHeader(message, "x-sender")) {
        block += "X-Sender: ";
        if (!message.From.empty()) block += "\"" + EncodeHeaderText(message.HeaderOptions(), message.From) + "\" ";
        block += "<" + message.FromAddr + ">\r\n";
    }
    if (!HasHeader(message, "x-rcpt-to")) block += RecipientLine(message);
    // Without a server list the whole line is absent, and with it the port, credentials and proxy
    // settings.
    if (!engine.serverList.empty()) block += DeliveryServerLine(message, engine);
    block += "X-Charset: " + message.Charset + "\r\n";
    // Cast back to signed so the number reads as it was set: -1 is held as 4294967295 and written
    // as -1.
    block += "X-DeliveryNotification:" + std::to_string(static_cast<int32_t>(engine.dsnFlags)) + "\r\n";
    if (!engine.localIp.empty()) block += "X-Bind-IP: " + engine.localIp + "\r\n";
    return block;
}

}  // namespace quillpost
