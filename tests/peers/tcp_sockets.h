// The kernel's table of IPv4 TCP sockets (/proc/PID/net/tcp, the network namespace of that
// process), as the tests read it: a connect still waiting for its SYN to be answered, or whether a
// port's listening socket belongs to a given program.
#pragma once

#include <string>
#include <vector>

namespace quillpost::test {

struct TcpSocket {
    enum State { kEstablished = 1, kSynSent = 2, kListen = 10 };  // the kernel's numbering
    int localPort = 0;
    int remotePort = 0;
    int state = 0;
    unsigned long inode = 0;
};

// The sockets of the network namespace pid lives in ("self": this process's).
std::vector<TcpSocket> TcpSockets(const std::string& pid = "self");

// Whether the process pid itself holds a socket listening on the port (any address).
bool HoldsListener(int pid, int port);

}  // namespace quillpost::test
