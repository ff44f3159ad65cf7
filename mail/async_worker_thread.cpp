// The parked thread's loop: wait for a job or the word to quit, run the job with the lock released,
// and drop the job (and with it the object's reference) before looking for the next one.
#include "mail/async_worker_thread.h"

#include "platform/automation/com_object.h"
#include "platform/system/thread_messages.h"

#include <utility>

namespace quillpost {

std::shared_ptr<WorkerThread> WorkerThread::Start() {
    auto worker = std::make_shared<WorkerThread>();
    // The thread may outlive its object (when the object goes on it), so it holds the module itself.
    worker->thread_ = std::thread([worker] {
        const ModuleLock running;
        Loop(worker);
    });
    return worker;
}

void WorkerThread::Run(Job job) {
    {
        const std::lock_guard lock(mutex_);
        next_ = std::move(job);
    }
    wake_.notify_one();
}

// A thread that ends on its own before the process does also leaves nothing of the libraries'
// per-thread state behind.
void WorkerThread::Stop() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else if (thread_.joinable()) {
        thread_.join();
    }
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
