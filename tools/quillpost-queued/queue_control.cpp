// The operators' commands on a spool.
#include "tools/quillpost-queued/queue_control.h"

#include "tools/quillpost-queued/pickup_file.h"

#include <sys/stat.h>

namespace quillpost::queued {
namespace {

// Ids are the spool's own names: nothing that could leave its folder.
bool IsId(const std::string& id) {
    if (id.empty() || id[0] == '.') return false;
    // The cast matters because isalnum is undefined for a negative char. Slashes and dots fail
    // here, so "../x" is refused.
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

ControlResult Done(std::string text) { return {true, std::move(text) + "\n"}; }
ControlResult Refused(std::string text) { return {false, std::move(text) + "\n"}; }

}  // namespace

// The command is split at its first space and the rest is the id, so "delete a b" has the id "a b"
// and is refused. The hooks cover what depends on whether a service is running on the spool.
ControlResult RunControl(const Spool& spool, const std::string& command, const ControlHooks& hooks) {
    const size_t space = command.find(' ');
    const std::string verb = command.substr(0, space);
    const std::string id = space == std::string::npos ? std::string() : command.substr(space + 1);
    if (verb == "flush" && id.empty()) return Done(std::to_string(hooks.flush()) + " message(s) to be tried now");
    if (verb == "delete-dead" && id.empty()) {
        size_t count = 0;
        for (const std::string& dead : spool.DeadIds()) count += spool.DeleteDead(dead) ? 1 : 0;
        return Done("deleted " + std::to_string(count) + " dead letter(s)");
    }
    if ((verb != "delete" && verb != "requeue") || !IsId(id)) return Refused("unknown command: " + command);
    if (verb == "delete") {
        if (spool.Has(id)) {
            // The release has to succeed before the files are removed, or a message could vanish
            // in the middle of its delivery.
            if (!hooks.release(id)) return Refused(id + " is being delivered right now; try again in a moment");
            spool.Remove(id);
            return Done("deleted " + id);
        }
        if (spool.DeleteDead(id)) return Done("deleted dead letter " + id);
        return Refused("no message " + id + " in the queue or the dead letters");
    }
    std::string error;
    const auto queued = spool.Requeue(id, &error);
    if (!queued) return Refused("cannot requeue " + id + ": " + error);
    // Requeue returns the id the message now has in the queue; the hook must get that one, not the
    // dead letter's.
    hooks.scheduled(*queued);
    return Done("requeued " + id + " as " + *queued);
}

// The flush hook keeps a reference, so the spool must outlive the returned hooks.
ControlHooks OfflineHooks(const Spool& spool) {
    ControlHooks hooks;
    hooks.flush = [&spool] {
        size_t count = 0;
        // Messages already due (nextTry 0) are neither rewritten nor counted, nor are those whose
        // state could not be saved.
        for (const std::string& id : spool.Ids())
            if (auto entry = spool.Load(id); entry && entry->state.nextTry != 0) {
                entry->state.nextTry = 0;
                count += spool.SaveState(id, entry->state) == 0 ? 1 : 0;
            }
        return count;
    };
    // It always agrees, so these hooks are only for a spool from which no service is delivering.
    hooks.release = [](const std::string&) { return true; };
    hooks.scheduled = [](const std::string&) {};
    return hooks;
}

}  // namespace quillpost::queued
