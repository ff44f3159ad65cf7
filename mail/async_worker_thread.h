// The thread that runs a Mail object's asynchronous sends, one after another. It is started by the
// object's first asynchronous send and parked between sends, so that a send does not pay for a new
// thread (on a busy machine a new thread waits milliseconds for its first run; a parked one is woken
// in microseconds). It owns nothing of the object: each send's job carries the object's reference
// and drops it when the send has ended. The thread ends when the object goes, and the object waits
// for that unless it goes on the thread itself (its last reference was a send's).
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillpost {

class ThreadMessageQueue;

class WorkerThread {
public:
    using Job = std::function<void(ThreadMessageQueue& queue)>;

    // A parked thread with its message queue; throws std::system_error when none can be started.
    static std::shared_ptr<WorkerThread> Start();

    // Hands the next send to the thread; it runs once the one before has returned.
    void Run(Job job);
    // The thread ends once it is parked again; waited for unless called on the thread itself.
    void Stop();

private:
    static void Loop(const std::shared_ptr<WorkerThread>& self);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Job> next_;
    bool quit_ = false;
};

}  // namespace quillpost
