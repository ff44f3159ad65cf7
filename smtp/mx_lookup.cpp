// The exchangers of a domain: an MX query through the bounded resolver query, then the domain's own
// address when it has no MX records. Both steps share one deadline of two query budgets.
#include "smtp/mx_lookup.h"

#include "platform/system/error_text.h"
#include "smtp/address_lookup.h"
#include "smtp/dns_query.h"
#include "smtp/mx_answer.h"

#include <netdb.h>
#include <sys/socket.h>

#include <memory>

namespace quillpost {
namespace {

struct Lookup {
    explicit Lookup(std::string name) : domain(std::move(name)) {}
    const std::string domain;
    std::vector<std::string> servers;
    uint32_t errorCode = win_error::kSuccess;
};

bool ResolvesAsHost(const std::string& name) {
    AddrInfoList found;
    return ResolveStream(name.c_str(), nullptr, AF_UNSPEC, found) == 0;
}

void Run(Lookup& lookup, ResolverState& resolver) {
    std::vector<unsigned char> answer;
    lookup.errorCode = QueryRecords(resolver, lookup.domain, ns_t_mx, answer);
    if (lookup.errorCode == win_error::kSuccess) lookup.errorCode = ExchangersFromAnswer(answer.data(), answer.size(), lookup.servers);
    if (lookup.errorCode == win_error::kDnsNoRecords && ResolvesAsHost(lookup.domain))
        lookup.servers.push_back(lookup.domain);
}

}  // namespace

bool QueryMx(std::string_view address, std::vector<std::string>& servers, uint32_t& errorCode,
             const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs) {
    servers.clear();
    const size_t at = address.rfind('@');
    const std::string_view domain = at == std::string_view::npos ? address : address.substr(at + 1);
    if (domain.empty()) {
        errorCode = win_error::kInvalidParameter;
        return false;
    }
    unsigned char wire[NS_MAXCDNAME];
    if (domain.find('\0') != std::string_view::npos || ns_name_pton(std::string(domain).c_str(), wire, sizeof wire) < 0) {
        errorCode = win_error::kInvalidName;  // what the query would refuse to encode
        return false;
    }
    auto lookup = std::make_shared<Lookup>(std::string(domain));
    // The address fallback gets a budget of its own.
    errorCode = RunBoundedQuery([lookup](ResolverState& resolver) { Run(*lookup, resolver); }, 2, stopFlag, timeoutMs);
    if (errorCode != win_error::kSuccess) return false;
    servers = lookup->servers;
    errorCode = lookup->errorCode;
    return !servers.empty();
}

}  // namespace quillpost
