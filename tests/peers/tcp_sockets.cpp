// Reading /proc/PID/net/tcp and the socket links under /proc/PID/fd.
#include "tests/peers/tcp_sockets.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace quillpost::test {
namespace {

// "0100007F:0019" -> 25
int PortOf(const std::string& endpoint) {
    // The hex address before the colon is skipped, and an endpoint with no colon gives port 0.
    const size_t colon = endpoint.find(':');
    return colon == std::string::npos ? 0 : std::stoi(endpoint.substr(colon + 1), nullptr, 16);
}

}  // namespace

std::vector<TcpSocket> TcpSockets(const std::string& pid) {
    std::vector<TcpSocket> sockets;
    std::ifstream table("/proc/" + pid + "/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
        TcpSocket socket;
        // The inode is the tenth column, so the nine before it are read as plain words; a line too
        // short to reach it is skipped.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
              socket.inode))
            continue;
        socket.localPort = PortOf(local);
        socket.remotePort = PortOf(remote);
        // The state is in hex like the ports: "0A" becomes 10, which is kListen.
        socket.state = std::stoi(state, nullptr, 16);
        sockets.push_back(socket);
    }
    return sockets;
}

// The table covers the whole network namespace, so a matching port alone doesn't show whose socket
// it is. The inode is therefore looked up among the process's own descriptors.
bool HoldsListener(int pid, int port) {
    const std::string process = std::to_string(pid);
    for (const TcpSocket& socket : TcpSockets(process)) {
        if (socket.state != TcpSocket::kListen || socket.localPort != port) continue;
        const std::string link = "socket:[" + std::to_string(socket.inode) + "]";
        std::error_code error;
        // With the error code, a folder that can't be opened gives an empty loop instead of an
        // exception.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + process + "/fd", error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(fd.path(), unreadable).string() == link) return true;
        }
    }
    return false;
}

}  // namespace quillpost::test
