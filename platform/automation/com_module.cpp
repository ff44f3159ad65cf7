// The module's count of live objects and server locks.
#include "platform/automation/com_object.h"

namespace quillpost {
namespace {

std::atomic<long> lockCount{0};

}  // namespace

void LockModule() noexcept { lockCount.fetch_add(1, std::memory_order_relaxed); }

void UnlockModule() noexcept { lockCount.fetch_sub(1, std::memory_order_acq_rel); }

long ModuleLockCount() noexcept { return lockCount.load(std::memory_order_acquire); }

}  // namespace quillpost
