// DANE for SMTP (RFC 7672): the TLSA records of an exchanger, taken only from an answer the
// resolver authenticated with DNSSEC (the AD bit, trusted only from a resolver on this host), and
// which of them a client can use: DANE-TA(2) and DANE-EE(3); PKIX-TA(0) and PKIX-EE(1) are not for
// SMTP (RFC 7672 3.1.3). Knows nothing of the session that checks a certificate against them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillpost {

struct TlsaRecord {
    uint8_t usage = 0;
    uint8_t selector = 0;
    uint8_t matching = 0;
    std::string data;  // the certificate association data, raw bytes
};

// What DNSSEC says of an exchanger. DANE applies when it publishes authenticated TLSA records:
// records holds the usable ones (possibly none: TLS is then still mandatory, but unauthenticated).
// A lookup that fails (a validation failure comes back as a server failure) leaves it unknown,
// and the exchanger is not used (RFC 7672 2.2). Without a resolver on this host DANE never applies.
struct DaneLookup {
    enum class Kind { kNotApplicable, kApplies, kUnknown } kind = Kind::kNotApplicable;
    std::vector<TlsaRecord> records;
    std::string name;  // the TLSA owner name, for the texts
};
// The lookup ends within timeoutMs and when stopFlag is set.
DaneLookup LookUpDane(const std::string& host, int port, const std::atomic<int32_t>* stopFlag, uint32_t timeoutMs);

// The TLSA records of an answer's answer section, usable or not.
std::vector<TlsaRecord> TlsaFromAnswer(const std::vector<unsigned char>& answer);
bool IsUsableForSmtp(const TlsaRecord& record);

}  // namespace quillpost
