// What an operator asks of a spool (`quillpost queue flush|delete|requeue`): one text command, run
// by the service itself on a control request while it serves the spool (so that nothing races a
// delivery), or by the tool on the folder when no service holds the spool's lock. The hooks are
// the difference: the service's schedule, or nothing.
//   flush          every deferred message is tried now
//   delete ID      a queued message or a dead letter is removed
//   delete-dead    every dead letter is removed
//   requeue ID     a dead letter goes back into the queue, tried now
#pragma once

#include "tools/quillpost-queued/spool.h"

#include <functional>
#include <string>

namespace quillpost::queued {

struct ControlHooks {
    // Makes every waiting message due now; how many there were.
    std::function<size_t()> flush;
    // Takes a queued message out of the schedule; false when it is being delivered right now.
    std::function<bool(const std::string& id)> release;
    // A message put back into the queue.
    std::function<void(const std::string& id)> scheduled;
};

struct ControlResult {
    bool ok = false;
    std::string text;  // what the operator is told, one line or more, each ending in "\n"
};

ControlResult RunControl(const Spool& spool, const std::string& command, const ControlHooks& hooks);

// The hooks of a spool that no service serves: a flush clears every next-try time.
ControlHooks OfflineHooks(const Spool& spool);

}  // namespace quillpost::queued
