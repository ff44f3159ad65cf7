// A query of the system resolver (libresolv, with a resolver state of its own per query, so threads
// never share one), run on a thread of its own while the caller waits only until a deadline or its
// stop flag. glibc bounds its UDP exchanges by the resolver's time-out, but once an answer comes
// back truncated it retries over TCP and then waits for the server without any limit. A query that
// misses the deadline is left to finish on its thread, which owns everything it touches.
#pragma once

#include <arpa/nameser.h>
#include <resolv.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quillpost {

// The resolver state of one query, opened from /etc/resolv.conf and closed with the object.
class ResolverState {
public:
    ResolverState();
    ~ResolverState();
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;
    bool open() const { return open_; }
    res_state get() { return &state_; }
    // The longest the UDP exchanges of one query may take: every try of every server timing out.
    std::chrono::seconds Budget() const;
    // Whether every nameserver is on this host: only then may an answer's AD bit be trusted, since
    // nothing between us and the validating resolver could have set it.
    bool LoopbackOnly() const;

private:
    struct __res_state state_;
    bool open_ = false;
};

// Runs work on a thread of its own with a fresh resolver state and waits until it ends, the stop
// flag is set, or the resolver's budget times rounds (plus a second for the thread's start) has
// passed, or timeoutMs when that is not 0 and comes first (the owner's Timeout, which bounds every
// other wait). work must own what it writes (share it with the caller): an abandoned query finishes
// alone. 0 when work ended, 995 when stopped, 1460 past the deadline.
uint32_t RunBoundedQuery(std::function<void(ResolverState&)> work, int rounds, const std::atomic<int32_t>* stopFlag,
                         uint32_t timeoutMs = 0);

// One query for name and type in class IN: 0 with the answer's bytes, or the Windows DNS status of
// its failure (9003 no such name, 9501 no records, 9002 server failure, 9502 unreadable, 1460 no
// answer). With trustAd, the resolver asks for and keeps the AD bit where LoopbackOnly holds.
uint32_t QueryRecords(ResolverState& resolver, const std::string& name, ns_type type, std::vector<unsigned char>& answer,
                      bool trustAd = false);

// Whether an answer's header carries the AD bit (the resolver validated it with DNSSEC).
bool AuthenticatedAnswer(const std::vector<unsigned char>& answer);

}  // namespace quillpost
