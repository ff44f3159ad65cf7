// The socket layer: sends in pieces, waits of one poll slice, single receives, and the drain that
// drops bytes a peer sent when it should have been silent.
#include "smtp/socket_layer.h"

#include "smtp/session_wait.h"
#include "smtp/socket_calls.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace quillpost {
namespace {

constexpr size_t kMaxSendPiece = 8194;

// Polling for a reply only pays when the server can run meanwhile on another processor. Read per
// thread: a program may pin one sending thread to a processor and leave another free.
bool SeveralProcessors() {
    thread_local const bool several = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return several;
}

// An interrupted wait is a wait that saw nothing: the caller's loop decides whether to go on.
ConnectionLayer::Wait WaitOutcome(int ready) {
    if (ready < 0) return errno == EINTR ? ConnectionLayer::Wait::kTimedOut : ConnectionLayer::Wait::kFailed;
    return ready > 0 ? ConnectionLayer::Wait::kReady : ConnectionLayer::Wait::kTimedOut;
}

}  // namespace

bool SocketLayer::Write(std::string_view bytes, size_t& written) {
    written = 0;
    failure_ = Failure::kNone;
    while (written < bytes.size()) {
        const int64_t sent = WriteSome(bytes.substr(written, kMaxSendPiece));
        if (sent <= 0) return false;
        written += static_cast<size_t>(sent);
    }
    return true;
}

// A server that stops reading fills the socket's buffers; a blocking send would then wait for ever.
// The send itself never blocks (MSG_DONTWAIT) and the wait for room is a poll() of one slice, so
// the stop flag and the time-out are read as in ReadReply. The time-out counts from the last
// progress. MSG_NOSIGNAL: a peer that has gone away is a failed send, not a SIGPIPE for the host.
int64_t SocketLayer::WriteSome(std::string_view bytes) {
    const SocketCalls& calls = ActiveSocketCalls();
    const int64_t limit = timeoutMs_ / 1000;
    const int64_t start = WholeSecondsNow();
    failure_ = Failure::kNone;
    while (WholeSecondsNow() - start <= limit) {
        if (StopRequested(stop_)) {
            failure_ = Failure::kStopped;
            return -1;
        }
        if (!socket_.IsOpen()) return -1;
        const int fd = socket_.handle.get();
        const ssize_t sent = calls.send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd watch{fd, POLLOUT, 0};
        if (calls.poll(&watch, 1, kWaitSliceMs) < 0 && errno != EINTR) return -1;
    }
    failure_ = Failure::kTimedOut;
    return -1;
}

// With spinWaitUs the wait polls without sleeping first, as long as the last wait showed a server
// that answers within that time; one that answers later makes the next wait sleep at once, so a
// distant server costs at most one such spell, and a quick answer while asleep brings polling back.
ConnectionLayer::Wait SocketLayer::AwaitReadable(int milliseconds) {
    using Clock = std::chrono::steady_clock;
    if (StopRequested(stop_)) return Wait::kStopped;
    if (!socket_.IsOpen()) return Wait::kFailed;
    const SocketCalls& calls = ActiveSocketCalls();
    pollfd watch{socket_.handle.get(), POLLIN, 0};
    const auto spell = std::min<Clock::duration>(std::chrono::microseconds(spinWaitUs_),
                                                 std::chrono::milliseconds(std::max(milliseconds, 0)));
    if (spell <= Clock::duration::zero() || !SeveralProcessors())
        return WaitOutcome(calls.poll(&watch, 1, milliseconds));
    const auto start = Clock::now();
    if (quickPeer_) {
        do {
            if (const int ready = calls.poll(&watch, 1, 0); ready != 0) return WaitOutcome(ready);
            if (StopRequested(stop_)) return Wait::kStopped;
            sched_yield();
        } while (Clock::now() - start < spell);
    }
    const auto spun = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const int ready = calls.poll(&watch, 1, std::max(milliseconds - static_cast<int>(spun.count()), 0));
    if (ready == 0) {
        // The caller waits on in another slice: however soon the data comes then, it came late.
        quickPeer_ = false;
        lateReply_ = true;
    } else if (ready > 0) {
        quickPeer_ = !lateReply_ && Clock::now() - start < spell;
        lateReply_ = false;
    }
    return WaitOutcome(ready);
}

int64_t SocketLayer::Read(char* buffer, size_t capacity) {
    if (!socket_.IsOpen()) return -1;
    ssize_t received;
    do {
        received = ActiveSocketCalls().recv(socket_.handle.get(), buffer, capacity, 0);
    } while (received < 0 && errno == EINTR);
    return received;
}

// A peer that keeps sending is not drained for ever: what is left after the ceiling stays unread.
size_t SocketLayer::DiscardArrived() {
    constexpr size_t kMaxDiscarded = 65536;
    size_t dropped = 0;
    char buffer[4096];
    while (socket_.IsOpen() && dropped < kMaxDiscarded) {
        const ssize_t received = ActiveSocketCalls().recv(socket_.handle.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) break;
        dropped += static_cast<size_t>(received);
    }
    return dropped;
}

}  // namespace quillpost
