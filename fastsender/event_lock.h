// The FastSender's event lock: one event of the whole object at a time, and LockEvent/UnlockEvent
// for a caller who holds every event back. Its owner may take it again (a sink may call LockEvent
// from inside an event). A worker's wait gives up when the object is being stopped by the thread
// that holds the lock, so that StopAllThreads called while holding it cannot deadlock.
// Events are short and many workers fire them: a taker spins a little for a lock that is about to
// be free before it sleeps, and a release wakes one sleeper only when there is one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quillpost {

class EventLock {
public:
    void Lock();
    // False, without the lock, when GiveUp() has been called while waiting or before.
    bool LockUnlessAbandoned();
    void Unlock();
    // Whether the calling thread holds the lock.
    bool HeldByCaller() const noexcept;
    // Whether any thread holds it, read without waiting (a hint: it may change at once).
    bool Held() const noexcept { return owner_.load() != 0; }
    // Waiters of LockUnlessAbandoned return false until Resume().
    void GiveUp();
    void Resume();

private:
    // Takes the lock for self (or once more for its owner); with abandonable, false once GiveUp.
    bool Take(bool abandonable);
    bool TryTake(uint32_t self) noexcept;

    std::atomic<uint32_t> owner_{0};  // thread id, 0 when free
    uint32_t depth_ = 0;              // the owner's alone
    std::atomic<bool> abandoned_{false};
    std::atomic<uint32_t> sleepers_{0};
    std::mutex mutex_;  // for the sleepers
    std::condition_variable released_;
};

}  // namespace quillpost
