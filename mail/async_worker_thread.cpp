// The parked thread's loop: wait for a job or the word to quit, run the job with the lock released,
// and drop the job (and with it the object's reference) before looking for the next one.
#include "mail/async_worker_thread.h"

#include "platform/system/thread_messages.h"

#include <thread>
#include <utility>

namespace quillpost {

std::shared_ptr<WorkerThread> WorkerThread::Start() {
    auto thread = std::make_shared<WorkerThread>();
    std::thread([thread] { Loop(thread); }).detach();
    return thread;
}

void WorkerThread::Run(Job job) {
    {
        const std::lock_guard lock(mutex_);
        next_ = std::move(job);
    }
    wake_.notify_one();
}

void WorkerThread::Quit() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
}

void WorkerThread::Loop(const std::shared_ptr<WorkerThread>& self) {
    ThreadMessageQueue queue;
    std::unique_lock lock(self->mutex_);
    for (;;) {
        self->wake_.wait(lock, [&] { return self->next_ || self->quit_; });
        if (!self->next_) return;
        {
            Job job = std::move(*self->next_);
            self->next_.reset();
            lock.unlock();
            job(queue);
        }
        lock.lock();
    }
}

}  // namespace quillpost
