/*
 * Finds a mail domain's MTA-STS policy and decides which of its exchangers mail may go to.
 * LookUpStsPolicy tries the memory cache, then the policy folder, then asks DNS for the published
 * record id, and fetches over HTTPS only when it holds no policy with that id. ApplyStsPolicy
 * turns the result into a verdict and touches no shared state. The cache and the folder name are
 * shared between threads under cacheMutex, which is not held during the DNS query or the fetch.
 * For stored policies to be found, KeepStsPoliciesIn has to run before the lookup.
 */
#include "smtp/mta_sts.h"

#include "compose/resource_read.h"
#include "platform/system/atomic_file.h"
#include "platform/system/error_text.h"
#include "platform/system/read_file.h"
#include "platform/text/text_util.h"
#include "smtp/dns_query.h"

#include <algorithm>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace quillpost {
namespace {

// RFC 8461 3.2: a policy body is small; its max_age is at most a year.
constexpr size_t kMostPolicyBytes = 64 * 1024;
constexpr int64_t kLongestMaxAge = 31557600;

// The deadline is on the steady clock, so a change of the system time neither revives nor ends a
// policy held in memory. Files hold Unix time instead, because steady clock values mean nothing
// after a restart.
struct CachedPolicy {
    StsPolicy policy;
    std::chrono::steady_clock::time_point expires;
};

bool IsAlphaNumeric(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Guards cache and cacheFolder. PolicyFile, StorePolicy and StoredPolicy read the folder name
// without locking: their callers must already hold this mutex, and they must not take it again, as
// std::mutex is not recursive.
std::mutex cacheMutex;
// Keyed by the domain in lower case. An expired entry stays until a stored or fetched policy
// replaces it or the cache is cleared.
std::map<std::string, CachedPolicy> cache;
std::string cacheFolder;  // empty: memory only

// A policy file: the record's id, the expiry in Unix seconds, then the body as fetched. The name is
// the domain, which is an A-label and so only letters, digits, "-" and ".".
std::string PolicyFile(const std::string& domain) {
    // With "/" ruled out and no leading ".", a name such as ".." or "../x" gives an empty path,
    // and what passes stays directly inside the folder. An empty path tells both callers to do
    // without a file.
    if (cacheFolder.empty() || domain.empty() || domain.front() == '.' ||
        !std::all_of(domain.begin(), domain.end(), [](char c) { return IsAlphaNumeric(c) || c == '-' || c == '.'; }))
        return {};
    return cacheFolder + "/" + domain + ".policy";
}

// Writes the body as it came, below two header lines, so that StoredPolicy can put it through
// ParseStsPolicy again. A failed mkdir or write is not reported: the policy is already in memory
// by then.
void StorePolicy(const std::string& domain, const StsPolicy& policy, std::string_view body) {
    const std::string path = PolicyFile(domain);
    if (path.empty()) return;
    const int64_t expires = static_cast<int64_t>(std::time(nullptr)) + policy.maxAgeSeconds;
    // Made with the first policy, so a spool that never delivers directly holds no such folder.
    if (::mkdir(cacheFolder.c_str(), 0700) != 0 && errno != EEXIST) return;
    ReplaceFileAtomically(path, policy.id + "\n" + std::to_string(expires) + "\n" + std::string(body));
}

std::optional<CachedPolicy> StoredPolicy(const std::string& domain) {
    const std::string path = PolicyFile(domain);
    std::string text;
    if (path.empty() || ReadFileBytes(path, text) != 0) return std::nullopt;
    const size_t first = text.find('\n');
    const size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
    if (second == std::string::npos) return std::nullopt;
    // A number that cannot be read leaves this at 0, so left comes out negative and the file is
    // ignored.
    int64_t expires = 0;
    std::from_chars(text.data() + first + 1, text.data() + second, expires);
    const int64_t left = expires - static_cast<int64_t>(std::time(nullptr));
    std::optional<StsPolicy> policy = ParseStsPolicy(std::string_view(text).substr(second + 1));
    if (left <= 0 || !policy) return std::nullopt;
    policy->id = text.substr(0, first);
    // Moves the remaining time over to the steady clock: an expiry of 1000600 read at Unix time
    // 1000000 leaves 600 seconds from now.
    return CachedPolicy{*policy, std::chrono::steady_clock::now() + std::chrono::seconds(left)};
}

// The character-strings of the TXT records in an answer, each record's strings joined.
std::vector<std::string> TxtRecords(const std::vector<unsigned char>& answer) {
    std::vector<std::string> records;
    ns_msg message;
    if (ns_initparse(answer.data(), static_cast<int>(answer.size()), &message) < 0) return records;
    for (int i = 0; i < ns_msg_count(message, ns_s_an); ++i) {
        ns_rr record;
        if (ns_parserr(&message, ns_s_an, i, &record) < 0 || ns_rr_type(record) != ns_t_txt) continue;
        const unsigned char* data = ns_rr_rdata(record);
        const size_t length = ns_rr_rdlen(record);
        std::string text;
        // Each character-string is a length byte and that many bytes: 3 a b c 2 d e gives "abcde".
        // A length that runs past the record ends the loop, and the text gathered so far is kept.
        for (size_t at = 0; at < length;) {
            const size_t piece = data[at];
            if (at + 1 + piece > length) break;
            text.append(reinterpret_cast<const char*>(data + at + 1), piece);
            at += 1 + piece;
        }
        records.push_back(std::move(text));
    }
    return records;
}

struct TxtLookup {
    std::string name;
    std::vector<std::string> records;
};

std::vector<std::string> PublishedRecords(const std::string& domain, const std::atomic<int32_t>* stopFlag,
                                          uint32_t timeoutMs) {
    // The callback shares ownership of the lookup, so its target does not depend on this frame.
    // The records are read only once RunBoundedQuery reports success.
    auto lookup = std::make_shared<TxtLookup>();
    lookup->name = "_mta-sts." + domain;
    const uint32_t status = RunBoundedQuery(
        [lookup](ResolverState& resolver) {
            std::vector<unsigned char> answer;
            if (QueryRecords(resolver, lookup->name, ns_t_txt, answer) == win_error::kSuccess)
                lookup->records = TxtRecords(answer);
        },
        1, stopFlag, timeoutMs);
    // A query that failed or ran out of time looks to the caller just like a domain with no
    // record.
    return status == win_error::kSuccess ? lookup->records : std::vector<std::string>();
}

// The returned view points into buffer and lasts only until buffer changes. One trailing dot is
// dropped: "MX.Example.com." becomes "mx.example.com".
std::string_view Lowered(std::string_view text, std::string& buffer) {
    buffer = ToLowerAscii(text);
    if (!buffer.empty() && buffer.back() == '.') buffer.pop_back();
    return buffer;
}

}  // namespace

std::optional<StsPolicy> ParseStsPolicy(std::string_view text) {
    StsPolicy policy;
    bool version = false, mode = false, maxAge = false;
    // Runs while at <= size so that a last line without a line break is still read; end is then
    // size and at becomes size + 1, which stops the loop.
    for (size_t at = 0; at <= text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = TrimView(line.substr(0, colon));
        const std::string_view value = TrimView(line.substr(colon + 1));
        if (key == "version") {
            version = value == "STSv1";
        } else if (key == "mode") {
            mode = true;
            if (value == "enforce") policy.mode = StsPolicy::Mode::kEnforce;
            else if (value == "testing") policy.mode = StsPolicy::Mode::kTesting;
            else if (value == "none") policy.mode = StsPolicy::Mode::kNone;
            else mode = false;
        } else if (key == "max_age") {
            int64_t seconds = -1;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The whole value must be a number: "86400s" stops from_chars early and "-5" is below
            // 0, so either makes the policy invalid. What passes is cut to the limit, so
            // 9999999999 becomes 31557600.
            maxAge = error == std::errc() && end == value.data() + value.size() && seconds >= 0 && value.size() <= 10;
            policy.maxAgeSeconds = std::min(seconds, kLongestMaxAge);
        } else if (key == "mx" && !value.empty()) {
            policy.mx.emplace_back(value);
        }
    }
    if (!version || !mode || !maxAge) return std::nullopt;
    // Only mode none may do without mx lines, since ApplyStsPolicy then matches nothing against
    // them.
    if (policy.mode != StsPolicy::Mode::kNone && policy.mx.empty()) return std::nullopt;
    return policy;
}

// Any count of version-tagged records but one gives no id, so two competing records are treated
// like none. "v=STSv1; id=abc123;" splits into "v=STSv1", "id=abc123" and an empty field, and
// yields "abc123".
std::optional<std::string> StsRecordId(const std::vector<std::string>& records) {
    std::optional<std::string> id;
    int found = 0;
    for (const std::string& record : records) {
        if (!record.starts_with("v=STSv1")) continue;
        ++found;
        for (size_t at = 0; at <= record.size();) {
            const size_t end = std::min(record.find(';', at), record.size());
            const std::string_view field = TrimView(std::string_view(record).substr(at, end - at));
            at = end + 1;
            if (!field.starts_with("id=")) continue;
            const std::string_view value = field.substr(3);
            if (!value.empty() && value.size() <= 32 && std::all_of(value.begin(), value.end(), IsAlphaNumeric))
                id = std::string(value);
        }
    }
    if (found != 1) return std::nullopt;
    return id;
}

bool ExchangerMatches(std::string_view host, const StsPolicy& policy) {
    // Two buffers are needed, because name views hostBuffer for the whole loop while patternBuffer
    // is rewritten for each pattern.
    std::string hostBuffer, patternBuffer;
    const std::string_view name = Lowered(host, hostBuffer);
    for (const std::string& given : policy.mx) {
        const std::string_view pattern = Lowered(given, patternBuffer);
        if (pattern.starts_with("*.")) {
            const size_t dot = name.find('.');
            // "*.example.com" is compared as ".example.com" with the name from its first dot on.
            // "mail.example.com" matches; "a.b.example.com" leaves ".b.example.com" and does not.
            // A name with an empty first label is refused by dot > 0.
            if (dot != std::string_view::npos && dot > 0 && name.substr(dot) == pattern.substr(1)) return true;
        } else if (name == pattern) {
            return true;
        }
    }
    return false;
}

StsLookup LookUpStsPolicy(const std::string& domain, uint32_t timeoutMs, const std::atomic<int32_t>* stopFlag) {
    const std::string key = ToLowerAscii(domain);
    const auto now = std::chrono::steady_clock::now();
    std::optional<StsPolicy> cached;
    {
        const std::lock_guard lock(cacheMutex);
        auto found = cache.find(key);
        // The folder is read only when memory has no live entry. A stored policy that has run out
        // comes back as nothing and leaves the map as it was.
        if (found == cache.end() || found->second.expires <= now) {
            if (auto stored = StoredPolicy(key)) found = cache.insert_or_assign(key, std::move(*stored)).first;
        }
        // Copied out, because another thread may replace or clear the entry once the lock is
        // released.
        if (found != cache.end() && found->second.expires > now) cached = found->second.policy;
    }
    const std::optional<std::string> id = StsRecordId(PublishedRecords(key, stopFlag, timeoutMs));
    // Without a record a policy still in its max_age stays in force (RFC 8461 5.1).
    if (!id || (cached && cached->id == *id)) return {cached, {}};

    FetchLimits limits;
    limits.maxBytes = kMostPolicyBytes;
    limits.timeoutMs = timeoutMs;
    // RFC 8461 3.3 forbids following redirects when a policy is fetched.
    limits.followRedirects = false;
    std::string body, error;
    const std::string url = "https://mta-sts." + key + "/.well-known/mta-sts.txt";
    std::optional<StsPolicy> fetched;
    if (FetchUrl(url, limits, body, error)) {
        fetched = ParseStsPolicy(body);
        if (!fetched) error = "not a policy";
    }
    // A failed fetch leaves the older policy in force, if there is one. Nothing is cached here, so
    // the next lookup that sees the new id tries again.
    if (!fetched) return {cached, "the MTA-STS policy of " + key + " could not be fetched from " + url + ": " + Trim(error)};
    // The body does not carry the id. Without this line the next lookup would find the ids unequal
    // and fetch again.
    fetched->id = *id;
    const std::lock_guard lock(cacheMutex);
    // Counted from the start of the lookup, so time spent on DNS and the fetch shortens the life
    // in memory rather than stretching it.
    cache[key] = {*fetched, now + std::chrono::seconds(fetched->maxAgeSeconds)};
    StorePolicy(key, *fetched, body);
    return {fetched, {}};
}

StsVerdict ApplyStsPolicy(const StsLookup& lookup, const std::string& domain, std::vector<std::string> exchangers) {
    StsVerdict verdict;
    if (!lookup.note.empty()) verdict.notes.push_back(lookup.note);
    // Leaves tlsRequired false: neither a missing policy nor mode none puts a demand on the
    // session.
    if (!lookup.policy || lookup.policy->mode == StsPolicy::Mode::kNone) {
        verdict.exchangers = std::move(exchangers);
        return verdict;
    }
    const StsPolicy& policy = *lookup.policy;
    std::string refused;
    for (std::string& exchanger : exchangers) {
        // Only enforce mode reaches the else branch. With mx "*.example.com" it keeps
        // mail.example.com and adds mx.example.net to refused. The order of the exchangers is
        // kept, and the note is built before the move that empties the name.
        if (ExchangerMatches(exchanger, policy) || policy.mode == StsPolicy::Mode::kTesting) {
            if (!ExchangerMatches(exchanger, policy))
                verdict.notes.push_back("the MTA-STS policy of " + domain + " (testing) does not name " + exchanger);
            verdict.exchangers.push_back(std::move(exchanger));
        } else {
            refused += (refused.empty() ? "" : ", ") + exchanger;
        }
    }
    verdict.tlsRequired = policy.mode == StsPolicy::Mode::kEnforce;
    if (verdict.exchangers.empty())
        verdict.failure = "the MTA-STS policy of " + domain + " (enforce) names none of its exchangers: " + refused;
    return verdict;
}

// Files in the folder are left alone, so the next lookup can read an unexpired policy back from
// there.
void ForgetStsPolicies() {
    const std::lock_guard lock(cacheMutex);
    cache.clear();
}

// Policies already in memory are neither dropped nor written to the new folder. An empty name
// turns the files off.
void KeepStsPoliciesIn(const std::string& folder) {
    const std::lock_guard lock(cacheMutex);
    cacheFolder = folder;
}

}  // namespace quillpost
