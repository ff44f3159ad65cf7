// The lock of a spool folder: the file "lock" in it, held with flock by the one quillpost-queued
// that serves the spool (and for a moment by `quillpost queue` when it changes a spool that no
// service serves). The holder writes its pid and the socket it answers on into the file, so that
// a second service can name it and the queue tools can reach it.
#pragma once

#include "platform/system/unique_fd.h"

#include <string>
#include <sys/types.h>

namespace quillpost::queued {

class SpoolLock {
public:
    SpoolLock() = default;
    // Takes the lock without waiting; socketPath is what the holder answers on (empty: nothing).
    static SpoolLock Take(const std::string& folder, const std::string& socketPath = {});

    bool held() const { return held_; }
    // When the lock is held by another: its pid (0 when unknown) and its socket.
    pid_t holder() const { return holder_; }
    const std::string& holderSocket() const { return holderSocket_; }
    // The errno of a lock that could not be tried at all (0 when it is held by another).
    int error() const { return error_; }

private:
    UniqueFd fd_;
    bool held_ = false;
    pid_t holder_ = 0;
    std::string holderSocket_;
    int error_ = 0;
};

}  // namespace quillpost::queued
