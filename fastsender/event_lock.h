// The FastSender's event lock: one event of the whole object at a time, and LockEvent/UnlockEvent
// for a caller who holds every event back. Its owner may take it again (a sink may call LockEvent
// from inside an event). A worker's wait gives up when the object is being stopped by the thread
// that holds the lock, so that StopAllThreads called while holding it cannot deadlock.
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
    bool HeldByCaller();
    // Waiters of LockUnlessAbandoned return false until Resume().
    void GiveUp();
    void Resume();

private:
    std::mutex mutex_;
    std::condition_variable released_;
    uint32_t owner_ = 0;  // thread id, 0 when free
    uint32_t depth_ = 0;
    bool abandoned_ = false;
};

}  // namespace quillpost
