// stunnel4 as an implicit-TLS front on 127.0.0.1 for a plain server on loopback (aiosmtpd or
// smtp-sink behind it), with the protocol limited to TLS 1.2 or session tickets switched off when
// asked. Started with the object, stopped with it.
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <memory>
#include <string>

namespace quillpost::test {

class TlsFront {
public:
    struct Options {
        bool tls12Only = false;
        bool noTickets = false;
    };
    // Throws std::runtime_error when stunnel does not start.
    TlsFront(int backendPort, const std::string& certFile, const std::string& keyFile, Options options);

    int port() const { return port_; }
    std::string entry() const { return "127.0.0.1 " + std::to_string(port_); }
    int pid() const { return process_->pid(); }

private:
    TempDir dir_;
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

}  // namespace quillpost::test
