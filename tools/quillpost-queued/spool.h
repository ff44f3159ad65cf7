// The service's spool: one folder (mode 0700) holding a file per message, written atomically and
// flushed before the service answers for it, a state file beside it once a delivery attempt has
// failed, and a dead-letter folder for what cannot be delivered, each with its reason.
//   ID.msg     "quillpost-spool 1", then "key value" lines (received, origin, sender, rcpt...,
//              server.KEY, charset, dsn, bind), an empty line, and the message text
//   ID.state   attempts, next try (Unix seconds), last error, recipients already delivered
//   dead/ID.msg and dead/ID.reason
// Credentials of the delivery server are kept in the message file; nothing here logs them.
#pragma once

#include "tools/quillpost-queued/envelope.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quillpost::queued {

struct SpoolState {
    uint32_t attempts = 0;
    std::time_t nextTry = 0;
    std::string lastError;
    std::vector<std::string> delivered;  // recipients a server has accepted already
};

struct SpoolEntry {
    std::string id;
    Envelope envelope;
    std::time_t received = 0;
    std::string origin;  // "socket uid=U gid=G pid=P" or "pickup NAME"
    SpoolState state;
};

class Spool {
public:
    explicit Spool(std::string folder) : folder_(std::move(folder)) {}
    // Creates the folders (0700, the folders above 0755) when missing; the Windows error code of a
    // failure, or 0.
    uint32_t Prepare() const;
    const std::string& folder() const { return folder_; }

    // Stores a new message durably under an id of its own; its id, or nothing (with *error) when it
    // could not be stored. With a source descriptor, the message text is what it still holds.
    std::optional<std::string> Store(const Envelope& envelope, const std::string& origin, uint32_t* error,
                                     int source = -1) const;

    std::optional<SpoolEntry> Load(const std::string& id) const;
    uint32_t SaveState(const std::string& id, const SpoolState& state) const;
    // Removes the message after its delivery: the message file goes first, and the folder is flushed.
    void Remove(const std::string& id) const;
    // Moves the message to the dead-letter folder with its reason, under its id or, when a dead
    // letter of that id is there already, the id with "-N" added: one never replaces another.
    // The dead letter's id.
    std::string DeadLetter(const std::string& id, const std::string& reason) const;
    // The ids of every message held, oldest name first.
    std::vector<std::string> Ids() const;
    bool Has(const std::string& id) const;

    // The dead letters: their ids, one loaded with its reason, removed, or put back into the queue
    // as a new message (a refused pickup file is read as one again); the new id, or nothing with
    // *error.
    std::vector<std::string> DeadIds() const;
    std::optional<SpoolEntry> LoadDead(const std::string& id, std::string* reason) const;
    bool DeleteDead(const std::string& id) const;
    std::optional<std::string> Requeue(const std::string& id, std::string* error) const;

private:
    std::string MessagePath(const std::string& id) const { return folder_ + "/" + id + ".msg"; }
    std::string StatePath(const std::string& id) const { return folder_ + "/" + id + ".state"; }
    std::string DeadPath(const std::string& id) const { return folder_ + "/dead/" + id; }

    std::string folder_;
};

// Makes the folder and any missing folder above it with mode (whatever the umask); folders that
// are there keep theirs. The Windows error code of a failure, or 0.
uint32_t MakeFolders(const std::string& path, mode_t mode);

// The spool record of a message, and back; false for a file that is not one.
std::string SpoolRecord(const Envelope& envelope, std::time_t received, const std::string& origin);
bool ParseSpoolRecord(std::string_view record, SpoolEntry* entry);

}  // namespace quillpost::queued
