// What every wait of a session looks at: the clock in whole seconds (time-outs are counted in
// whole seconds) and the owner's stop flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace quillpost {

// Waits for a socket block in poll() for at most one slice, so the stop flag is read every slice.
inline constexpr int kWaitSliceMs = 5;

inline int64_t WholeSecondsNow() {
    using namespace std::chrono;
    return duration_cast<seconds>(steady_clock::now().time_since_epoch()).count();
}

// The flag is set by another thread; only its value matters, no other data travels with it.
inline bool StopRequested(const std::atomic<int32_t>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

}  // namespace quillpost
