// Resolving a server and connecting to it: the plain connect and the abortable one (watching a stop
// flag as well); both end at the session's time-out. Binds to the
// configured local address first and retries once without it. Knows nothing of SMTP.
#include "platform/system/error_text.h"
#include "platform/system/log_file.h"
#include "platform/text/format_text.h"
#include "smtp/address_lookup.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_engine.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

namespace quillpost {
namespace {

void Fail(SmtpSocket& socket, std::string text) {
    socket.errorText = std::move(text);
    WriteLogText(socket.logPath, socket.errorText);
}

void FailWithError(SmtpSocket& socket, const char* format, uint32_t code) {
    Fail(socket, FormatText(format, code));
    socket.handle.Reset();
}

uint32_t PendingError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    return WinErrorFromErrno(error);
}


// An address that can't be had locally (or a bind address that does not resolve) is no reason to
// fail: only a bind that the system refuses is.
bool BindLocal(SmtpSocket& socket, const addrinfo& target) {
    if (socket.bindAddress.empty()) return true;
    AddrInfoList local;
    if (ResolveStream(socket.bindAddress.c_str(), nullptr, target.ai_family, local) != 0 || !local) return true;
    if (::bind(socket.handle.get(), local->ai_addr, local->ai_addrlen) == 0) return true;
    socket.handle.Reset();
    return false;
}

void SetNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

enum class Attempt { kConnected, kNextAddress, kStopped };
enum class Outcome { kConnected, kAllFailed, kEnded };

// Resolves, then for each address creates a socket, binds it and hands it to connect().
template <typename Connect>
Outcome ConnectAddresses(SmtpSocket& socket, const std::string& host, int32_t port,
                         const std::atomic<int32_t>* stop, Connect connect) {
    socket.handle.Reset();
    const std::string portText = std::to_string(port);
    AddrInfoList list;
    // The resolver reads a service number modulo 65536 (104301 would connect to 38765): a number
    // beyond the port range fails as the unknown service it is.
    const int status = port > 65535 ? EAI_SERVICE : ResolveStream(host.c_str(), portText.c_str(), AF_UNSPEC, list);
    if (status != 0) {
        Fail(socket, FormatText("getaddrinfo failed for %s %s, error: 0x%08x\r\n", host.c_str(),
                                portText.c_str(), WinErrorFromGai(status)));
        return Outcome::kEnded;
    }
    if (!list) {
        WriteLogText(socket.logPath, "no result from getaddrinfo\r\n");
        return Outcome::kEnded;
    }
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        if (StopRequested(stop)) return Outcome::kEnded;
        const int fd = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (fd < 0) {
            Fail(socket, FormatText("can't create socket %d, %d, %d, error: 0x%08x\r\n", address->ai_family,
                                    address->ai_socktype, address->ai_protocol, WinErrorFromErrno(errno)));
            continue;
        }
        socket.handle.Reset(fd);
        if (!BindLocal(socket, *address)) {
            Fail(socket, FormatText("can't bind %s\r\n", socket.bindAddress.c_str()));
            continue;
        }
        switch (connect(*address)) {
            case Attempt::kConnected:
                // Commands and message pieces are written as they are ready and each reply is awaited:
                // with Nagle's algorithm a piece behind an unacknowledged one waits for the server's
                // delayed ACK (about 40 ms a message).
                SetNoDelay(socket.handle.get());
                return Outcome::kConnected;
            case Attempt::kStopped: socket.handle.Reset(); return Outcome::kEnded;
            case Attempt::kNextAddress: break;
        }
    }
    return Outcome::kAllFailed;
}

bool SetBlocking(int fd, bool blocking) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// The pending connect, in 10 ms slices of poll(): the stop flag is read every slice.
Attempt AwaitConnect(SmtpSocket& socket, const std::atomic<int32_t>* stop, uint32_t timeoutSeconds) {
    const int fd = socket.handle.get();
    const int64_t start = WholeSecondsNow();
    for (;;) {
        if (StopRequested(stop)) return Attempt::kStopped;
        pollfd watch{fd, POLLOUT, 0};
        const int ready = ::poll(&watch, 1, 10);
        if (ready < 0 && errno != EINTR) {
            FailWithError(socket, "connect failed, error: 0x%08x\r\n", PendingError(fd));
            return Attempt::kNextAddress;
        }
        if (ready > 0) {
            const uint32_t error = PendingError(fd);
            if ((watch.revents & (POLLERR | POLLHUP)) != 0 || error != 0) {
                FailWithError(socket, "connect failed, error: 0x%08x\r\n", error);
                return Attempt::kNextAddress;
            }
            return Attempt::kConnected;
        }
        if (WholeSecondsNow() - start > static_cast<int64_t>(timeoutSeconds)) {
            Fail(socket, "connect timeout\r\n");
            socket.handle.Reset();
            return Attempt::kNextAddress;
        }
    }
}

// A failed bound attempt is tried once more, without the bind and with the plain connect.
bool Settle(SmtpSocket& socket, const std::string& host, int32_t port, uint32_t timeoutSeconds, Outcome outcome) {
    if (outcome == Outcome::kConnected) return true;
    if (outcome == Outcome::kAllFailed && !socket.bindAddress.empty()) {
        socket.bindAddress.clear();
        return CSmtp::OpenConnection(socket, host, port, timeoutSeconds);
    }
    return false;
}

// Starts a non-blocking connect and awaits it; the handle is blocking again once connected.
Attempt ConnectNonBlocking(SmtpSocket& socket, const addrinfo& address, const std::atomic<int32_t>* stop,
                           uint32_t timeoutSeconds) {
    const int fd = socket.handle.get();
    Attempt attempt = Attempt::kConnected;
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // An error other than "in progress" is final: the socket has nothing left to wait for.
        if (errno != EINPROGRESS) {
            FailWithError(socket, "connect failed, error: 0x%08x\r\n", WinErrorFromErrno(errno));
            return Attempt::kNextAddress;
        }
        attempt = AwaitConnect(socket, stop, timeoutSeconds);
    }
    if (attempt == Attempt::kConnected) {
        SetBlocking(fd, true);
        WriteLogText(socket.logPath, "connected\r\n");
    }
    return attempt;
}

}  // namespace

// The system's own connect time-out is two minutes and more for a host that drops SYNs; the
// session's time-out bounds the wait instead.
bool CSmtp::OpenConnection(SmtpSocket& socket, const std::string& host, int32_t port, uint32_t timeoutSeconds) {
    const Outcome outcome = ConnectAddresses(socket, host, port, nullptr, [&](const addrinfo& address) {
        WriteLogText(socket.logPath, FormatText("start to connect %d, %d, %d, 0x%08x\r\n", address.ai_family,
                                                address.ai_socktype, address.ai_protocol, 0));
        if (!SetBlocking(socket.handle.get(), false)) {
            FailWithError(socket, "connect failed, error: 0x%08x\r\n", WinErrorFromErrno(errno));
            return Attempt::kNextAddress;
        }
        return ConnectNonBlocking(socket, address, nullptr, timeoutSeconds);
    });
    return Settle(socket, host, port, timeoutSeconds, outcome);
}

bool CSmtp::OpenConnectionAbortable(SmtpSocket& socket, const std::string& host, int32_t port,
                                    const std::atomic<int32_t>* stopFlag, uint32_t timeoutSeconds) {
    const Outcome outcome = ConnectAddresses(socket, host, port, stopFlag, [&](const addrinfo& address) {
        const int fd = socket.handle.get();
        WriteLogText(socket.logPath,
                     FormatText("start to connect %d, %d, %d, 0x%08x with nonblocking mode\r\n", address.ai_family,
                                address.ai_socktype, address.ai_protocol, 0));
        if (!SetBlocking(fd, false)) {
            FailWithError(socket, "can't set asynchronous connect, error: 0x%08x\r\n", WinErrorFromErrno(errno));
            return Attempt::kNextAddress;
        }
        if (StopRequested(stopFlag)) return Attempt::kStopped;
        return ConnectNonBlocking(socket, address, stopFlag, timeoutSeconds);
    });
    return Settle(socket, host, port, timeoutSeconds, outcome);
}

}  // namespace quillpost
