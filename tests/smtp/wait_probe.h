// Watches the engine's waits: every poll() of the send and receive paths passes through to the
// system and is counted by what it waits for, so that a stop test can raise its flag once it knows
// a wait is under way, instead of guessing the moment with a sleep.
#pragma once

#include "smtp/socket_calls.h"
#include "tests/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace quillpost::test {

class WaitProbe {
public:
    WaitProbe() : calls_({ActiveSocketCalls().send, ActiveSocketCalls().recv, &Poll}) {
        reads_ = 0;
        writes_ = 0;
    }

    // True once a wait for data (POLLIN) or for room to send (POLLOUT) has begun after the call:
    // with the command or the text already out, that is the wait the test means to end.
    bool NewWaitBegins(short events, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
        const std::atomic<uint64_t>& counter = events == POLLOUT ? writes_ : reads_;
        const uint64_t before = counter;
        return WaitUntil([&] { return counter > before; }, limit);
    }

private:
    static int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
        for (nfds_t i = 0; i < count; ++i) ++((fds[i].events & POLLOUT) ? writes_ : reads_);
        return ::poll(fds, count, timeoutMs);
    }

    static inline std::atomic<uint64_t> reads_{0};
    static inline std::atomic<uint64_t> writes_{0};
    ScopedSocketCalls calls_;
};

// Raises a stop flag from a thread of its own once `sent` holds (the peer has what the engine sent)
// and a wait of the engine for `events` has begun after that; joined with the object.
class StopDuringWait {
public:
    template <class Sent>
    StopDuringWait(std::atomic<int32_t>& flag, short events, Sent sent)
        : thread_([this, &flag, events, sent] {
              duringWait_ = WaitUntil(sent, std::chrono::seconds(15)) && probe_.NewWaitBegins(events);
              flag = 1;
          }) {}
    ~StopDuringWait() {
        if (thread_.joinable()) thread_.join();
    }
    StopDuringWait(const StopDuringWait&) = delete;
    StopDuringWait& operator=(const StopDuringWait&) = delete;

    // Joins; false when the flag went up at the limit instead, with no wait seen.
    bool RaisedDuringAWait() {
        if (thread_.joinable()) thread_.join();
        return duringWait_;
    }

private:
    WaitProbe probe_;
    bool duringWait_ = false;
    std::thread thread_;
};

}  // namespace quillpost::test
