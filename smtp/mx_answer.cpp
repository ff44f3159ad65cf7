// The answer is walked only with libresolv's own parser (ns_initparse, ns_parserr, dn_expand), so a
// hostile packet can at worst be refused, never read out of bounds.
#include "smtp/mx_answer.h"

#include "platform/system/error_text.h"

#include <arpa/nameser.h>
#include <resolv.h>

#include <algorithm>
#include <climits>

namespace quillpost {
namespace {

struct MxRecord {
    uint16_t preference;
    std::string exchanger;
};

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

}  // namespace

bool IsExchangerName(const std::string& name) {
    return !name.empty() && name.size() <= 253 && std::all_of(name.begin(), name.end(), IsNameCharacter);
}

uint32_t ExchangersFromAnswer(const unsigned char* message, size_t length, std::vector<std::string>& exchangers) {
    exchangers.clear();
    if (length > INT_MAX) return win_error::kDnsBadPacket;
    ns_msg parsed;
    if (ns_initparse(message, static_cast<int>(length), &parsed) < 0) return win_error::kDnsBadPacket;

    std::vector<MxRecord> records;
    bool nullMx = false;
    bool unusableName = false;
    const int count = ns_msg_count(parsed, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&parsed, ns_s_an, i, &rr) < 0) return win_error::kDnsBadPacket;
        if (ns_rr_type(rr) != ns_t_mx) continue;
        const unsigned char* rdata = ns_rr_rdata(rr);
        const int rdlength = ns_rr_rdlen(rr);
        if (rdlength < 3) return win_error::kDnsBadPacket;
        char name[NS_MAXDNAME];
        const int used = dn_expand(ns_msg_base(parsed), ns_msg_end(parsed), rdata + 2, name, sizeof name);
        // The name must lie within its own record, not run on into the next one.
        if (used < 0 || used > rdlength - 2) return win_error::kDnsBadPacket;
        std::string exchanger(name);
        if (exchanger.empty() || exchanger == ".") {
            nullMx = true;  // RFC 7505: "." is no host; the domain takes no mail
        } else if (IsExchangerName(exchanger)) {
            records.push_back({static_cast<uint16_t>(ns_get16(rdata)), std::move(exchanger)});
        } else {
            unusableName = true;
        }
    }

    if (records.empty()) {
        if (nullMx) return win_error::kDnsNullMx;
        return unusableName ? win_error::kDnsInvalidNameChar : win_error::kDnsNoRecords;
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const MxRecord& a, const MxRecord& b) { return a.preference < b.preference; });
    for (MxRecord& record : records) exchangers.push_back(std::move(record.exchanger));
    return win_error::kSuccess;
}

}  // namespace quillpost
