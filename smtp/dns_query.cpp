#include "smtp/dns_query.h"

#include "platform/automation/com_object.h"
#include "platform/system/error_text.h"
#include "smtp/session_wait.h"

#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quillpost {
namespace {

constexpr size_t kAnswerCapacity = NS_MAXMSG;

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

struct QueryEnd {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

}  // namespace

ResolverState::ResolverState() {
    std::memset(&state_, 0, sizeof state_);
    open_ = res_ninit(&state_) == 0;
}

ResolverState::~ResolverState() {
    if (open_) res_nclose(&state_);
}

std::chrono::seconds ResolverState::Budget() const {
    const int servers = std::max(state_.nscount, 1);
    return std::chrono::seconds(std::max(state_.retrans, 1) * std::max(state_.retry, 1) * servers);
}

bool ResolverState::LoopbackOnly() const {
    if (!open_ || state_.nscount == 0) return false;
    for (int i = 0; i < state_.nscount; ++i) {
        const sockaddr_in& server = state_.nsaddr_list[i];
        if (server.sin_family != AF_INET || (ntohl(server.sin_addr.s_addr) >> 24) != 127) return false;
    }
    return true;
}

uint32_t QueryRecords(ResolverState& resolver, const std::string& name, ns_type type, std::vector<unsigned char>& answer,
                      bool trustAd) {
    if (!resolver.open()) return win_error::kDnsServerFailure;
    if (trustAd && resolver.LoopbackOnly()) resolver.get()->options |= RES_TRUSTAD;
    answer.assign(kAnswerCapacity, 0);
    errno = 0;
    const int length = res_nquery(resolver.get(), name.c_str(), ns_c_in, type, answer.data(), static_cast<int>(answer.size()));
    if (length < 0) {
        const uint32_t status = FailedQueryStatus(resolver.get()->res_h_errno, answer.data(), errno);
        answer.clear();
        return status;
    }
    // A reply longer than the buffer comes back cut; the parsers refuse what is missing.
    answer.resize(std::min<size_t>(static_cast<size_t>(length), kAnswerCapacity));
    return win_error::kSuccess;
}

bool AuthenticatedAnswer(const std::vector<unsigned char>& answer) {
    return answer.size() >= HFIXEDSZ && (answer[3] & 0x20) != 0;
}

uint32_t RunBoundedQuery(std::function<void(ResolverState&)> work, int rounds, const std::atomic<int32_t>* stopFlag,
                         uint32_t timeoutMs) {
    auto end = std::make_shared<QueryEnd>();
    auto resolver = std::make_shared<ResolverState>();
    const auto start = std::chrono::steady_clock::now();
    auto deadline = start + rounds * resolver->Budget() + std::chrono::seconds(1);
    if (timeoutMs > 0) deadline = std::min(deadline, start + std::chrono::milliseconds(timeoutMs));
    auto run = [end, resolver, work = std::move(work)] {
        const ModuleLock running;  // an abandoned query's thread runs on after its caller has gone
        work(*resolver);
        const std::lock_guard lock(end->mutex);
        end->done = true;
        end->finished.notify_all();
    };
    std::thread worker;
    try {
        worker = std::thread(run);
    } catch (const std::system_error&) {
        run();  // no thread to be had: query here, without the deadline
    }
    // A query that ended is joined, so its resolver state is closed before the caller goes on (and
    // before a process that exits next); one past its deadline or stopped is left to finish alone.
    const auto abandon = [&worker](uint32_t code) {
        if (worker.joinable()) worker.detach();
        return code;
    };
    std::unique_lock lock(end->mutex);
    while (!end->done) {
        if (StopRequested(stopFlag)) return abandon(win_error::kOperationAborted);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return abandon(win_error::kTimeout);
        end->finished.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(kWaitSliceMs)));
    }
    lock.unlock();
    if (worker.joinable()) worker.join();
    return win_error::kSuccess;
}

}  // namespace quillpost
