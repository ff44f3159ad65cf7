// The socket system calls the engine's send and receive paths go through, behind one table so that
// tests can make a call fail or be interrupted. Production code never changes the table.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstddef>

namespace quillpost {

struct SocketCalls {
    ssize_t (*send)(int fd, const void* bytes, size_t length, int flags);
    ssize_t (*recv)(int fd, void* buffer, size_t length, int flags);
    int (*poll)(pollfd* fds, nfds_t count, int timeoutMs);
};

// The table in use; starts with the system's calls.
SocketCalls& ActiveSocketCalls();

// Swaps in other calls for the lifetime of the object (tests only).
class ScopedSocketCalls {
public:
    explicit ScopedSocketCalls(const SocketCalls& calls);
    ~ScopedSocketCalls();
    ScopedSocketCalls(const ScopedSocketCalls&) = delete;
    ScopedSocketCalls& operator=(const ScopedSocketCalls&) = delete;

private:
    SocketCalls saved_;
};

}  // namespace quillpost
