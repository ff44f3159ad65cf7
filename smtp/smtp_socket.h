// The engine's TCP connection record: an owned socket handle, the local address to bind, the log
// path for connection lines and the text of the last connection failure. Opening, binding and
// closing are engine operations (CSmtp::OpenConnection, CSmtp::CloseSocket).
#pragma once

#include <string>

namespace quillpost {

// Owns one socket descriptor; closes it when replaced or destroyed.
class SocketHandle {
public:
    SocketHandle() = default;
    explicit SocketHandle(int fd) noexcept : fd_(fd) {}
    SocketHandle(SocketHandle&& other) noexcept : fd_(other.Release()) {}
    SocketHandle& operator=(SocketHandle&& other) noexcept;
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    ~SocketHandle() { Reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    int Release() noexcept;
    void Reset(int fd = -1) noexcept;  // closes the current descriptor, takes fd

private:
    int fd_ = -1;
};

struct SmtpSocket {
    SocketHandle handle;      // invalid when closed
    std::string bindAddress;  // copied from the engine's localIp at each connect
    std::string logPath;      // UTF-8; empty means no log
    std::string errorText;    // text of the last connection failure

    bool IsOpen() const noexcept { return handle.valid(); }
};

}  // namespace quillpost
