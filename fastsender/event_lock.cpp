#include "fastsender/event_lock.h"

#include "platform/system/system_info.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quillpost {
namespace {

// About the length of one event: long enough that a waiter rarely sleeps, short enough that a
// lock held by LockEvent costs little spinning.
constexpr int kSpins = 200;

void Pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

}  // namespace

bool EventLock::TryTake(uint32_t self) noexcept {
    uint32_t expected = 0;
    return owner_.compare_exchange_strong(expected, self);
}

bool EventLock::Take(bool abandonable) {
    const uint32_t self = CurrentThreadId();
    if (owner_.load() == self) {
        ++depth_;
        return true;
    }
    for (int spin = 0; spin < kSpins; ++spin) {
        if (abandonable && abandoned_.load()) return false;
        if (owner_.load(std::memory_order_relaxed) == 0 && TryTake(self)) {
            depth_ = 1;
            return true;
        }
        Pause();
    }
    // The sleeper is counted before it looks again, and a release looks at the count after it has
    // freed the lock: one of the two always sees the other.
    std::unique_lock lock(mutex_);
    ++sleepers_;
    bool taken = false;
    released_.wait(lock, [&] {
        taken = TryTake(self);
        return taken || (abandonable && abandoned_.load());
    });
    --sleepers_;
    if (taken) depth_ = 1;
    return taken;
}

void EventLock::Lock() { Take(false); }

bool EventLock::LockUnlessAbandoned() { return Take(true); }

void EventLock::Unlock() {
    // An unbalanced UnlockEvent, or one from a thread that does not hold the lock, changes nothing.
    if (owner_.load() != CurrentThreadId() || depth_ == 0) return;
    if (--depth_ != 0) return;
    owner_.store(0);
    if (sleepers_.load() == 0) return;
    const std::lock_guard lock(mutex_);
    // One sleeper can take it; waking them all would only have the rest sleep again.
    released_.notify_one();
}

bool EventLock::HeldByCaller() const noexcept { return owner_.load() == CurrentThreadId(); }

void EventLock::GiveUp() {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    released_.notify_all();
}

void EventLock::Resume() {
    const std::lock_guard lock(mutex_);
    abandoned_ = false;
}

}  // namespace quillpost
