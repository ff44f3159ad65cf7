// A bulk job for several recipient domains, delivered straight to each domain's exchangers: one
// transaction per domain, each with its own lookup and the TLS that the domain's MTA-STS policy and
// its exchangers' DANE records demand, reported once as the whole job. The job is
// delivered only when every domain accepted; otherwise its stage is the first failed domain's and
// its text names every failed domain with its recipients and reason.
#include "fastsender/worker.h"

#include "platform/system/log_file.h"
#include "platform/text/international_domain.h"
#include "smtp/domain_routes.h"
#include "smtp/mta_sts.h"

namespace quillpost {
namespace {

constexpr uint32_t kKeepConnection = 0x00100000;

std::string Joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string joined;
    for (const std::string& item : items) joined += (joined.empty() ? "" : std::string(separator)) + item;
    return joined;
}

std::vector<std::string> Recipients(std::string_view list) {
    std::vector<std::string> recipients;
    for (size_t at = 0; at <= list.size();) {
        const size_t end = std::min(list.find_first_of(",;", at), list.size());
        if (end > at) recipients.emplace_back(list.substr(at, end - at));
        at = end + 1;
    }
    return recipients;
}

}  // namespace

bool CFastSender::Worker::ConnectJob(std::optional<ExchangerConnection>& connection) {
    if (policyDomain_.empty()) return engine_.ConnectServers();
    std::vector<std::string> hosts;
    for (size_t at = 0; at <= engine_.serverList.size();) {
        const size_t end = std::min(engine_.serverList.find(';', at), engine_.serverList.size());
        if (end > at) hosts.push_back(engine_.serverList.substr(at, end - at));
        at = end + 1;
    }
    const StsVerdict sts = ApplyStsPolicy(LookUpStsPolicy(policyDomain_, engine_.timeoutMs, &owner_.stopFlag_),
                                          policyDomain_, std::move(hosts));
    for (const std::string& note : sts.notes) WriteLogText(engine_.logPath, note + "\r\n");
    if (!sts.failure.empty()) {
        engine_.lastError = sts.failure;
        return false;
    }
    connection.emplace(engine_);
    if (connection->Connect(sts.exchangers, sts.tlsRequired, policyDomain_)) return true;
    engine_.lastError = connection->failure();
    return false;
}

bool CFastSender::Worker::DeliverPerDomain(SendJob& job, int32_t& stage, std::string& text) {
    // Every transaction ends with QUIT: a connection to one domain's exchanger is no use to the next.
    job.specialFlags = static_cast<int32_t>(static_cast<uint32_t>(job.specialFlags) & ~kKeepConnection);
    const std::string allRecipients = job.recipients;
    const std::vector<DomainRoute> routes = RoutesByDomain(Recipients(allRecipients));
    std::vector<std::string> hosts;
    std::string failures;
    size_t failed = 0;
    for (const DomainRoute& route : routes) {
        job.recipients = Joined(route.recipients, ";");
        int32_t routeStage = kBeforeConnect;
        std::string routeText;
        policyDomain_ = AsciiDomain(route.domain).value_or(route.domain);
        const bool sent = ResolveServer(job, routeText) && DeliverJob(job, {}, routeStage, routeText);
        policyDomain_.clear();
        CloseConnection();
        if (sent) {
            hosts.push_back(routeText);
            continue;
        }
        if (failed++ == 0) stage = routeStage;
        failures += route.domain + " (" + Joined(route.recipients, ", ") + "): " + routeText + "\r\n";
    }
    job.recipients = allRecipients;
    if (failed == 0) {
        text = Joined(hosts, ";");
        return true;
    }
    text = std::to_string(failed) + " of " + std::to_string(routes.size()) + " domains failed\r\n" + failures;
    return false;
}

}  // namespace quillpost
