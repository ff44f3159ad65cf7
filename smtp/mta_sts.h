// MTA-STS (RFC 8461): a domain's published demand that senders reach its exchangers only over TLS
// with a certificate valid for the exchanger's name. The policy is found through a TXT record at
// _mta-sts.DOMAIN, fetched from https://mta-sts.DOMAIN/.well-known/mta-sts.txt and kept by its id
// for its max_age. Knows nothing of the session that then applies it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillpost {

struct StsPolicy {
    enum class Mode { kNone, kTesting, kEnforce };
    Mode mode = Mode::kNone;
    std::vector<std::string> mx;  // patterns: "mail.example.com" or "*.example.com"
    int64_t maxAgeSeconds = 0;
    std::string id;  // of the TXT record the policy was fetched for
};

// A policy body, or nothing when it is not one (no "version: STSv1", no valid mode or max_age, or no
// mx line outside mode none).
std::optional<StsPolicy> ParseStsPolicy(std::string_view text);

// The id of the one TXT record that starts "v=STSv1", or nothing (none, several, or no valid id).
std::optional<std::string> StsRecordId(const std::vector<std::string>& records);

// Whether an exchanger's name matches one of the policy's mx patterns; "*." stands for exactly one
// left-most label. Letter case and a trailing dot do not count.
bool ExchangerMatches(std::string_view host, const StsPolicy& policy);

struct StsLookup {
    std::optional<StsPolicy> policy;  // nothing: the domain has none (or none could be had)
    std::string note;                 // why a published policy could not be used, for the log
};

// The policy in force for domain (an A-label): the cached one while its id is still published and
// its max_age has not passed, else fetched anew. The TXT lookup and the fetch end within timeoutMs
// and when stopFlag is set.
StsLookup LookUpStsPolicy(const std::string& domain, uint32_t timeoutMs, const std::atomic<int32_t>* stopFlag);

// What a domain's policy makes of its exchangers: in enforce mode only those its mx patterns match,
// each over TLS with a verified certificate; in testing mode all of them, with a note for each that
// the policy would have refused.
struct StsVerdict {
    std::vector<std::string> exchangers;
    bool tlsRequired = false;
    std::string failure;             // enforce mode left no exchanger
    std::vector<std::string> notes;  // for the log
};
StsVerdict ApplyStsPolicy(const StsLookup& lookup, const std::string& domain, std::vector<std::string> exchangers);

// Forgets every policy cached in memory (tests, and a service asked to look again).
void ForgetStsPolicies();

// Keeps every fetched policy in folder too (made, mode 0700, with the first), and reads a policy from there when memory has none, so
// a long-running service that restarts still knows the policies within their max_age.
void KeepStsPoliciesIn(const std::string& folder);

}  // namespace quillpost
