// Per-thread message queues: a thread that wants messages owns a ThreadMessageQueue for as long as
// it runs; any thread can post a message to it by thread id. Messages are plain numbers (the
// parameters of the platform's thread messages are always 0 here). A post to a thread without a
// queue fails and is lost, as on the platform; a queue is therefore made by its thread before the
// thread's id is handed to anyone who posts.
#pragma once

#include <cstdint>
#include <memory>

namespace quillpost {

// The message an asynchronous send's worker stops on.
constexpr uint32_t kStopWorkerMessage = 0x0405;

struct ThreadQueueRegistry;

class ThreadMessageQueue {
public:
    // Registers the calling thread's queue; a thread holds at most one.
    ThreadMessageQueue();
    ~ThreadMessageQueue();
    ThreadMessageQueue(const ThreadMessageQueue&) = delete;
    ThreadMessageQueue& operator=(const ThreadMessageQueue&) = delete;

    uint32_t threadId() const noexcept { return threadId_; }
    // Removes the oldest message; false when the queue is empty. Never blocks.
    bool Take(uint32_t& message);

private:
    // Shared, so that a thread still ending when the process exits finds the registry in place.
    std::shared_ptr<ThreadQueueRegistry> registry_;
    uint32_t threadId_;
};

// Appends message to the queue of the thread; false when that thread has no queue.
bool PostThreadMessage(uint32_t threadId, uint32_t message);

}  // namespace quillpost
