/*
 * The lock is the value of owner_, not mutex_, which is held only for the moment of each call and
 * while checking a wait, so a thread can keep the event lock across callbacks. Waiters sleep on
 * released_ until Unlock clears owner_ or GiveUp wakes them.
 */
#include "fastsender/event_lock.h"

#include "platform/system_info.h"

namespace quillpost {

void EventLock::Lock() {
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    if (owner_ != self) released_.wait(lock, [&] { return owner_ == 0; });
    owner_ = self;
    // Two Lock calls by one thread give depth 2, so other threads wait until its second Unlock.
    ++depth_;
}

bool EventLock::LockUnlessAbandoned() {
    const uint32_t self = CurrentThreadId();
    std::unique_lock lock(mutex_);
    if (owner_ != self) released_.wait(lock, [&] { return owner_ == 0 || abandoned_; });
    // A free lock is taken even after GiveUp; false means another thread still owns it.
    if (owner_ != self && owner_ != 0) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void EventLock::Unlock() {
    const std::lock_guard lock(mutex_);
    // An unbalanced UnlockEvent, or one from a thread that does not hold the lock, changes nothing.
    if (owner_ != CurrentThreadId() || depth_ == 0) return;
    if (--depth_ == 0) {
        owner_ = 0;
        released_.notify_all();
    }
}

bool EventLock::HeldByCaller() {
    const std::lock_guard lock(mutex_);
    return owner_ == CurrentThreadId();
}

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
