// The table of socket system calls used by the engine's send and receive paths.
#include "smtp/socket_calls.h"

#include <sys/socket.h>

namespace quillpost {

SocketCalls& ActiveSocketCalls() {
    static SocketCalls calls{::send, ::recv, ::poll};
    return calls;
}

ScopedSocketCalls::ScopedSocketCalls(const SocketCalls& calls) : saved_(ActiveSocketCalls()) {
    ActiveSocketCalls() = calls;
}

ScopedSocketCalls::~ScopedSocketCalls() { ActiveSocketCalls() = saved_; }

}  // namespace quillpost
