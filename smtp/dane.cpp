#include "smtp/dane.h"

#include "platform/system/error_text.h"
#include "smtp/dns_query.h"

#include <memory>

namespace quillpost {
namespace {

constexpr ns_type kTlsaType = static_cast<ns_type>(52);

struct TlsaLookup {
    std::string name;
    uint32_t status = win_error::kSuccess;
    bool authenticated = false;
    std::vector<TlsaRecord> records;
};

}  // namespace

std::vector<TlsaRecord> TlsaFromAnswer(const std::vector<unsigned char>& answer) {
    std::vector<TlsaRecord> records;
    ns_msg message;
    if (ns_initparse(answer.data(), static_cast<int>(answer.size()), &message) < 0) return records;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) < 0 || ns_rr_type(record) != kTlsaType) continue;
        const unsigned char* data = ns_rr_rdata(record);
        const size_t length = ns_rr_rdlen(record);
        if (length < 3) continue;
        records.push_back({data[0], data[1], data[2], std::string(reinterpret_cast<const char*>(data + 3), length - 3)});
    }
    return records;
}

bool IsUsableForSmtp(const TlsaRecord& record) {
    return (record.usage == 2 || record.usage == 3) && record.selector <= 1 && record.matching <= 2 &&
           !record.data.empty();
}

DaneLookup LookUpDane(const std::string& host, int port, const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs) {
    auto lookup = std::make_shared<TlsaLookup>();
    lookup->name = "_" + std::to_string(port) + "._tcp." + host;
    const uint32_t waited = RunBoundedQuery(
        [lookup](ResolverState& resolver) {
            if (!resolver.LoopbackOnly()) {
                lookup->status = win_error::kDnsNoRecords;
                return;
            }
            std::vector<unsigned char> answer;
            lookup->status = QueryRecords(resolver, lookup->name, kTlsaType, answer, true);
            if (lookup->status != win_error::kSuccess) return;
            lookup->authenticated = AuthenticatedAnswer(answer);
            lookup->records = TlsaFromAnswer(answer);
        },
        1, stopFlag, timeoutMs);
    DaneLookup result;
    result.name = lookup->name;
    const uint32_t status = waited != win_error::kSuccess ? waited : lookup->status;
    if (status == win_error::kDnsNameError || status == win_error::kDnsNoRecords) return result;
    if (status != win_error::kSuccess) {
        result.kind = DaneLookup::Kind::kUnknown;
        return result;
    }
    // An unauthenticated answer leaves the exchanger to the other rules.
    if (!lookup->authenticated || lookup->records.empty()) return result;
    result.kind = DaneLookup::Kind::kApplies;
    for (TlsaRecord& record : lookup->records)
        if (IsUsableForSmtp(record)) result.records.push_back(std::move(record));
    return result;
}

}  // namespace quillpost
