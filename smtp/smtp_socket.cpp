// The owned socket handle of the connection record, and closing a connection.
#include "smtp/smtp_socket.h"

#include "smtp/smtp_engine.h"

#include <sys/socket.h>
#include <unistd.h>

namespace quillpost {

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
}

int SocketHandle::Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void SocketHandle::Reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

void CSmtp::CloseSocket(SmtpSocket& socket) {
    if (!socket.IsOpen()) return;
    ::shutdown(socket.handle.get(), SHUT_RDWR);
    socket.handle.Reset();
}

}  // namespace quillpost
