/*
 * Each thread stays listed from Start until it has recorded its own id through Ending and a later
 * Start or JoinEnded collects it; the destructor finishes whatever is left.
 */
#include "fastsender/worker_threads.h"

#include <algorithm>

namespace quillpost {

WorkerThreads::~WorkerThreads() {
    for (std::thread& thread : threads_) Finish(thread);
}

void WorkerThreads::Finish(std::thread& thread) {
    // A thread cannot join itself, so its own handle is detached instead.
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
    } else {
        thread.join();
    }
}

void WorkerThreads::Start(std::function<void()> body) {
    JoinEnded();
    // Under the lock, so that the new thread's Ending finds it listed.
    const std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(body));
}

void WorkerThreads::Ending() {
    const std::lock_guard lock(mutex_);
    ended_.push_back(std::this_thread::get_id());
}

void WorkerThreads::JoinEnded() {
    std::vector<std::thread> done;
    {
        const std::lock_guard lock(mutex_);
        // Moves the ended threads to the front, so one range can be taken out.
        const auto firstRunning = std::stable_partition(threads_.begin(), threads_.end(), [&](const std::thread& thread) {
            return std::find(ended_.begin(), ended_.end(), thread.get_id()) != ended_.end();
        });
        done.assign(std::make_move_iterator(threads_.begin()), std::make_move_iterator(firstRunning));
        threads_.erase(threads_.begin(), firstRunning);
        // Ids can be reused after a join; a stale one would mark a running thread as ended.
        ended_.clear();
    }
    // Joined outside the lock, so other workers can still call Ending meanwhile.
    for (std::thread& thread : done) Finish(thread);
}

}  // namespace quillpost
