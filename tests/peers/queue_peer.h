// tests/peers/queue_peer.py, a scripted queue service on a Unix-domain SOCK_SEQPACKET socket in a
// folder of its own, and what it recorded.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace quillpost::test {

struct QueueRequest {
    std::vector<size_t> messageSizes;  // one per message the client wrote
    std::string bytes;                 // all of them, in order
};

class QueuePeer {
public:
    // mode: accept, split, short, close, silent, oversize, busy, busy-then-accept.
    explicit QueuePeer(const std::string& mode);
    const std::string& socketPath() const { return socketPath_; }
    // Every request recorded so far, in order.
    std::vector<QueueRequest> Requests() const;

private:
    TempDir dir_;
    std::string socketPath_;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace quillpost::test
