// The delivery schedule.
#include "tools/quillpost-queued/schedule.h"

#include <chrono>

namespace quillpost::queued {

// Hands out ids in the order of their due times to threads that block for them. Each waiting id
// stands both in due_, sorted by time, and in held_, which lets Add ignore an id that is waiting
// already; the two change together under the mutex. Take removes the id from both, so a worker can
// Add it again for a later attempt.
void Schedule::Add(const std::string& id, std::time_t when) {
    {
        std::lock_guard lock(mutex_);
        if (!held_.insert(id).second) return;
        due_.emplace(when, id);
    }
    changed_.notify_one();
}

std::optional<std::string> Schedule::Take() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (closed_) return std::nullopt;
        if (!due_.empty()) {
            const auto first = due_.begin();
            if (first->first <= std::time(nullptr)) {
                std::string id = first->second;
                due_.erase(first);
                held_.erase(id);
                return id;
            }
            // Each wake-up starts the loop over, since an Add may have put an earlier id in front.
            changed_.wait_until(lock, std::chrono::system_clock::from_time_t(first->first));
        } else {
            changed_.wait(lock);
        }
    }
}

size_t Schedule::DueNow() {
    size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        const std::time_t now = std::time(nullptr);
        std::multimap<std::time_t, std::string> due;
        // At now = 100, an id due at 500 moves to 100, while one due at 90 keeps its place ahead
        // of it.
        for (auto& [when, id] : due_) due.emplace(std::min(when, now), std::move(id));
        due_.swap(due);
        count = due_.size();
    }
    changed_.notify_all();
    return count;
}

bool Schedule::Remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    if (held_.erase(id) == 0) return false;
    for (auto at = due_.begin(); at != due_.end(); ++at)
        if (at->second == id) {
            due_.erase(at);
            break;
        }
    return true;
}

void Schedule::Close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

}  // namespace quillpost::queued
