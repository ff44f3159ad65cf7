// The query runs on a thread of its own and the caller waits for it only until a deadline: glibc
// bounds its UDP exchanges by the resolver's time-out, but once an answer comes back truncated it
// retries over TCP and then waits for the server without any limit. A query that misses the
// deadline is left to finish on its thread, which owns everything it touches.
#include "smtp/mx_lookup.h"

#include "platform/com_object.h"
#include "platform/error_text.h"
#include "smtp/address_lookup.h"
#include "smtp/mx_answer.h"
#include "smtp/session_wait.h"

#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillpost {
namespace {

constexpr size_t kAnswerCapacity = NS_MAXMSG;

struct Lookup {
    explicit Lookup(std::string name) : domain(std::move(name)) {}
    const std::string domain;
    std::vector<std::string> servers;
    uint32_t errorCode = win_error::kSuccess;

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

// The resolver state of one query, opened from /etc/resolv.conf and closed with the object.
class ResolverState {
public:
    ResolverState() {
        std::memset(&state_, 0, sizeof state_);
        open_ = res_ninit(&state_) == 0;
    }
    ~ResolverState() {
        if (open_) res_nclose(&state_);
    }
    ResolverState(const ResolverState&) = delete;
    ResolverState& operator=(const ResolverState&) = delete;
    bool open() const { return open_; }
    res_state get() { return &state_; }
    // The longest the UDP exchanges of one query may take: every try of every server timing out.
    std::chrono::seconds Budget() const {
        const int servers = std::max(state_.nscount, 1);
        return std::chrono::seconds(std::max(state_.retrans, 1) * std::max(state_.retry, 1) * servers);
    }

private:
    struct __res_state state_;
    bool open_ = false;
};

// A failed query's status. glibc reports only a coarse h_errno; the reply's header, which it leaves
// in the buffer, and errno tell a refusing server from one that never answered.
uint32_t FailedQueryStatus(int hostError, const unsigned char* answer, int error) {
    if (hostError == HOST_NOT_FOUND) return win_error::kDnsNameError;
    if (hostError == NO_DATA) return win_error::kDnsNoRecords;
    const bool replied = (answer[2] & 0x80) != 0;
    const int rcode = answer[3] & 0x0F;
    // A reply that claims success yet failed was too short or unreadable.
    if ((replied && rcode == ns_r_noerror) || error == EMSGSIZE) return win_error::kDnsBadPacket;
    return replied ? win_error::kDnsServerFailure : win_error::kTimeout;
}

bool ResolvesAsHost(const std::string& name) {
    AddrInfoList found;
    return ResolveStream(name.c_str(), nullptr, AF_UNSPEC, found) == 0;
}

void Run(Lookup& lookup, ResolverState& resolver) {
    if (!resolver.open()) {
        lookup.errorCode = win_error::kDnsServerFailure;
        return;
    }
    const auto answer = std::make_unique<unsigned char[]>(kAnswerCapacity);
    std::memset(answer.get(), 0, HFIXEDSZ);
    errno = 0;
    const int length = res_nquery(resolver.get(), lookup.domain.c_str(), ns_c_in, ns_t_mx, answer.get(),
                                  static_cast<int>(kAnswerCapacity));
    if (length < 0) {
        lookup.errorCode = FailedQueryStatus(resolver.get()->res_h_errno, answer.get(), errno);
    } else {
        // A reply longer than the buffer comes back cut; the parser refuses what is missing.
        const size_t received = std::min<size_t>(static_cast<size_t>(length), kAnswerCapacity);
        lookup.errorCode = ExchangersFromAnswer(answer.get(), received, lookup.servers);
    }
    if (lookup.errorCode == win_error::kDnsNoRecords && ResolvesAsHost(lookup.domain))
        lookup.servers.push_back(lookup.domain);
}

}  // namespace

bool QueryMx(std::string_view address, std::vector<std::string>& servers, uint32_t& errorCode,
             const std::atomic<int32_t>* stopFlag) {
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
    auto resolver = std::make_shared<ResolverState>();
    // The address fallback gets a budget of its own; a second more covers the thread's start.
    const auto deadline = std::chrono::steady_clock::now() + 2 * resolver->Budget() + std::chrono::seconds(1);
    auto work = [lookup, resolver] {
        const ModuleLock running;  // an abandoned lookup's thread runs on after its caller has gone
        Run(*lookup, *resolver);
        const std::lock_guard lock(lookup->mutex);
        lookup->done = true;
        lookup->finished.notify_all();
    };
    std::thread worker;
    try {
        worker = std::thread(work);
    } catch (const std::system_error&) {
        work();  // no thread to be had: query here, without the deadline
    }
    // A lookup that ended is joined, so its resolver state is closed before the caller goes on (and
    // before a process that exits next); one past its deadline or stopped is left to finish alone.
    const auto abandon = [&worker](uint32_t code, uint32_t& out) {
        if (worker.joinable()) worker.detach();
        out = code;
        return false;
    };

    std::unique_lock lock(lookup->mutex);
    while (!lookup->done) {
        if (StopRequested(stopFlag)) return abandon(win_error::kOperationAborted, errorCode);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return abandon(win_error::kTimeout, errorCode);
        lookup->finished.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kWaitSliceMs)));
    }
    lock.unlock();
    if (worker.joinable()) worker.join();
    servers = lookup->servers;
    errorCode = lookup->errorCode;
    return !servers.empty();
}

}  // namespace quillpost
