// The registry of thread message queues: one mutex over a map from thread id to that thread's
// pending messages. Queues are few (one per running worker) and messages rare, so one lock is enough.
#include "platform/system/thread_messages.h"

#include "platform/system_info.h"

#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace quillpost {
namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::deque<uint32_t>> queues;
};

Registry& Queues() {
    static Registry registry;
    return registry;
}

}  // namespace

ThreadMessageQueue::ThreadMessageQueue() : threadId_(CurrentThreadId()) {
    Registry& registry = Queues();
    const std::lock_guard lock(registry.mutex);
    if (!registry.queues.try_emplace(threadId_).second)
        throw std::logic_error("the thread already has a message queue");
}

ThreadMessageQueue::~ThreadMessageQueue() {
    Registry& registry = Queues();
    const std::lock_guard lock(registry.mutex);
    registry.queues.erase(threadId_);
}

bool ThreadMessageQueue::Take(uint32_t& message) {
    Registry& registry = Queues();
    const std::lock_guard lock(registry.mutex);
    auto& pending = registry.queues[threadId_];
    if (pending.empty()) return false;
    message = pending.front();
    pending.pop_front();
    return true;
}

bool PostThreadMessage(uint32_t threadId, uint32_t message) {
    Registry& registry = Queues();
    const std::lock_guard lock(registry.mutex);
    const auto found = registry.queues.find(threadId);
    if (found == registry.queues.end()) return false;
    found->second.push_back(message);
    return true;
}

}  // namespace quillpost
