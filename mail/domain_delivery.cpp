// Direct delivery one domain at a time (SpecialFlags 0x00080000): each recipient domain gets its
// own exchangers, its own transaction and its own verdict, and the send reports every domain that
// failed once all were tried. Each exchanger is reached with the TLS its domain demands: what its
// DNSSEC-authenticated TLSA records say (DANE), else what the domain's MTA-STS policy says, else the
// object's own settings (smtp/exchanger_connect.h). No credentials and no kept connection: every
// transaction ends with QUIT.
#include "mail/address_lists.h"
#include "mail/cmail.h"
#include "mail/delivery_server_list.h"
#include "mail/stage_text.h"
#include "platform/system/log_file.h"
#include "platform/text/international_domain.h"
#include "platform/text/text_util.h"
#include "smtp/domain_routes.h"
#include "smtp/exchanger_connect.h"
#include "smtp/mta_sts.h"

namespace quillpost {

bool CMail::DeliverToDomain(SendReport& report, const std::string& domain, const std::vector<std::string>& recipients) {
    PlanTransport(recipients);
    std::string lookupFailure;
    std::vector<std::string> exchangers =
        DomainExchangers(recipients.front(), tryAllSmtpServers_ == 1, lookupFailure, engine_.terminateFlag,
                         engine_.timeoutMs);
    report.CheckPoint();
    if (exchangers.empty()) return report.Fail(kExchangerLookup, lookupFailure);
    const std::string asciiDomain = AsciiDomain(domain).value_or(domain);
    const StsVerdict sts = ApplyStsPolicy(LookUpStsPolicy(asciiDomain, engine_.timeoutMs, engine_.terminateFlag),
                                          asciiDomain, std::move(exchangers));
    report.CheckPoint();
    for (const std::string& note : sts.notes) WriteLogText(engine_.logPath, note + "\r\n");
    if (!sts.failure.empty()) return report.Fail(kConnect, sts.failure);
    engine_.directDelivery = 1;
    ExchangerConnection connection(engine_);
    const bool connected = connection.Connect(sts.exchangers, sts.tlsRequired, asciiDomain);
    report.CheckPoint();
    if (!connected) return report.Fail(kConnect, connection.failure());
    report.Connected();
    if (!engine_.SayHello()) return report.Fail(kHello, engine_.lastError);
    if (!SendEnvelope(report, recipients)) return false;
    if (testOnly_ == 0 && !report.Transfer()) return false;
    report.CheckPoint();
    engine_.Quit();
    return true;
}

bool CMail::RunDomainStages(SendReport& report) {
    const std::vector<DomainRoute> routes = RoutesByDomain(EnvelopeRecipients());
    if (routes.empty()) return report.Fail(kExchangerLookup, {});
    std::vector<std::string> delivered;
    std::optional<SendStage> firstFailure;
    std::string failures;
    size_t failedDomains = 0;
    for (const DomainRoute& route : routes) {
        SendReport::DomainFailure failure;
        report.deferredFailure = &failure;
        const bool sent = DeliverToDomain(report, route.domain, route.recipients);
        report.deferredFailure = nullptr;
        if (sent) {
            delivered.insert(delivered.end(), route.recipients.begin(), route.recipients.end());
            continue;
        }
        CSmtp::CloseSocket(engine_.socket);
        // A failure that ended the send itself (a message that cannot be built) has been reported.
        if (failure.stage == kNoError) return false;
        if (!firstFailure) firstFailure = failure.stage;
        ++failedDomains;
        failures += (route.domain.empty() ? std::string("(no domain)") : route.domain) + " (" +
                    Listed(route.recipients, ", ", false) + "): " + StageText(failure.stage) + OneLine(failure.detail) +
                    "\r\n";
    }
    deliveredRecipients_ = Listed(delivered, ";", true);
    if (firstFailure)
        return report.Fail(*firstFailure, std::to_string(failedDomains) + " of " + std::to_string(routes.size()) +
                                              " domains failed\r\n" + failures);
    report.CheckPoint();
    report.Closed();
    return true;
}

}  // namespace quillpost
