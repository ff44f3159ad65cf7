// The registry of thread message queues: one mutex over a map from thread id to that thread's
// pending messages. Queues are few (one per running worker) and messages rare, so one lock is enough.
#include "platform/system/thread_messages.h"

#include "platform/system/system_info.h"

#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace quillpost {

struct ThreadQueueRegistry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::deque<uint32_t>> queues;
};

namespace {

const std::shared_ptr<ThreadQueueRegistry>& Queues() {
    static const auto registry = std::make_shared<ThreadQueueRegistry>();
    return registry;
}

}  // namespace

ThreadMessageQueue::ThreadMessageQueue() : registry_(Queues()), threadId_(CurrentThreadId()) {
    const std::lock_guard lock(registry_->mutex);
    if (!registry_->queues.try_emplace(threadId_).second)
        throw std::logic_error("the thread already has a message queue");
}

ThreadMessageQueue::~ThreadMessageQueue() {
    const std::lock_guard lock(registry_->mutex);
    registry_->queues.erase(threadId_);
}

bool ThreadMessageQueue::Take(uint32_t& message) {
    ThreadQueueRegistry& registry = *registry_;
    const std::lock_guard lock(registry.mutex);
    auto& pending = registry.queues[threadId_];
    if (pending.empty()) return false;
    message = pending.front();
    pending.pop_front();
    return true;
}

bool PostThreadMessage(uint32_t threadId, uint32_t message) {
    ThreadQueueRegistry& registry = *Queues();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.queues.find(threadId);
    if (found == registry.queues.end()) return false;
    found->second.push_back(message);
    return true;
}

}  // namespace quillpost
