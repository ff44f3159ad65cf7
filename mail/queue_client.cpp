// The queue hand-off on the client side.
#include "mail/queue_client.h"

#include "mail/queue_frame.h"
#include "platform/system/error_text.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillpost {
namespace {

// A reply of ours is 12 bytes and a short payload; anything that does not fit is not a reply.
constexpr size_t kReplyBuffer = 16384;
// A refusal's words are one line.
constexpr size_t kLongestReason = 512;

// A missing socket file and one with no listener get the same code, since either way there is no
// service to reach.
uint32_t ConnectError(int error) {
    switch (error) {
        case ENOENT:
        case ECONNREFUSED: return win_error::kFileNotFound;
        case EAGAIN: return win_error::kPipeBusy;
        case EACCES:
        case EPERM: return win_error::kAccessDenied;
        default: return WinErrorFromErrno(error);
    }
}

}  // namespace

QueueConnection::~QueueConnection() {
    if (fd_ >= 0) ::close(fd_);
}

uint32_t QueueConnection::Open(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(address.sun_path)) return win_error::kFilenameExcedRange;
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());

    const auto giveUp = std::chrono::steady_clock::now() + kQueueBusyWait;
    for (;;) {
        fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return WinErrorFromErrno(errno);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error != EAGAIN) return ConnectError(error);
        if (std::chrono::steady_clock::now() + kQueueBusyRetry > giveUp) return win_error::kPipeBusy;
        std::this_thread::sleep_for(kQueueBusyRetry);
    }
}

// The time-out applies to each wait, not to the whole request. Success also covers a hang-up or
// socket error, which the caller's next send or receive then reports.
uint32_t QueueConnection::WaitFor(short events) {
    pollfd watch{fd_, events, 0};
    for (;;) {
        const int ready = ::poll(&watch, 1, static_cast<int>(timeoutMs_));
        if (ready > 0) return 0;
        if (ready == 0) return win_error::kTimeout;
        if (errno != EINTR) return WinErrorFromErrno(errno);
    }
}

// This socket type takes a message whole or not at all, so there is no partial write to continue
// and a retry sends the same piece again.
uint32_t QueueConnection::SendPiece(std::string_view piece) {
    for (;;) {
        // MSG_NOSIGNAL: a service that went away is an error code here, not a SIGPIPE for the host.
        if (::send(fd_, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size())) return 0;
        if (errno == EINTR) continue;
        if (errno == EPIPE || errno == ECONNRESET) return win_error::kNoData;
        if (errno != EAGAIN) return WinErrorFromErrno(errno);
        if (const uint32_t error = WaitFor(POLLOUT); error != 0) return error;
    }
}

uint32_t QueueConnection::Send(std::string_view queueText, uint32_t version) {
    if (queueText.size() > UINT32_MAX - 4) return win_error::kInvalidParameter;
    // A service that closes while the request is still going out may have said why first.
    const auto failed = [&](uint32_t error) {
        if (error != win_error::kNoData) return error;
        char refusal[queue_frame::kRefusalSize + 1];
        ssize_t got = ::recv(fd_, refusal, sizeof refusal, MSG_DONTWAIT);
        if (got < 0 && errno == ECONNRESET) got = ::recv(fd_, refusal, sizeof refusal, MSG_DONTWAIT);
        return got > 0 ? Refused(std::string_view(refusal, static_cast<size_t>(got))) : error;
    };
    if (const uint32_t error = SendPiece(queue_frame::RequestHeader(static_cast<uint32_t>(queueText.size()), version));
        error != 0)
        return failed(error);
    while (!queueText.empty()) {
        const std::string_view piece = queueText.substr(0, queue_frame::kPieceSize);
        if (const uint32_t error = SendPiece(piece); error != 0) return failed(error);
        queueText.remove_prefix(piece.size());
    }
    return 0;
}

uint32_t QueueConnection::Refused(std::string_view packet) {
    if (packet.size() != queue_frame::kRefusalSize || queue_frame::GetNumber(packet, 0) != queue_frame::kRefusal)
        return win_error::kInvalidData;
    const uint32_t code = queue_frame::GetNumber(packet, 4);
    char text[kLongestReason];
    if (WaitFor(POLLIN) == 0) {
        ssize_t got = ::recv(fd_, text, sizeof text, MSG_DONTWAIT);
        // A reset that comes between the two packets is reported once; the words are still there.
        if (got < 0 && errno == ECONNRESET) got = ::recv(fd_, text, sizeof text, MSG_DONTWAIT);
        if (got > 0)
            for (char c : std::string_view(text, static_cast<size_t>(got)))
                refusalReason_.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c);
    }
    return code != 0 ? code : win_error::kInvalidData;
}

uint32_t QueueConnection::ReadReply(std::string* payload, uint32_t* status) {
    std::vector<char> buffer(kReplyBuffer);
    size_t received = 0;
    for (;;) {
        if (const uint32_t error = WaitFor(POLLIN); error != 0) return error;
        iovec part{buffer.data(), buffer.size()};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        ssize_t got = ::recvmsg(fd_, &message, 0);
        // A service that closed with part of the request unread resets the connection; what it
        // sent before (a refusal) is still there to read after the reset is reported once.
        if (got < 0 && errno == ECONNRESET) got = ::recvmsg(fd_, &message, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errno == ECONNRESET ? win_error::kNoData : WinErrorFromErrno(errno);
        }
        if (got == 0) return win_error::kNoData;
        if (message.msg_flags & MSG_TRUNC) return win_error::kMoreData;
        if (static_cast<size_t>(got) < queue_frame::kReplyHeaderSize)
            return Refused(std::string_view(buffer.data(), static_cast<size_t>(got)));
        received = static_cast<size_t>(got);
        break;
    }
    // The header is the acceptance; the payload is drained, in buffer-sized pieces, as far as it comes.
    const std::string_view header(buffer.data(), queue_frame::kReplyHeaderSize);
    if (status) *status = queue_frame::GetNumber(header, 4);
    uint64_t remaining = queue_frame::GetNumber(header, 8);
    const size_t payloadHere = received - queue_frame::kReplyHeaderSize;
    if (payload) payload->assign(buffer.data() + queue_frame::kReplyHeaderSize, std::min<uint64_t>(payloadHere, remaining));
    remaining = remaining > payloadHere ? remaining - payloadHere : 0;
    while (remaining > 0 && WaitFor(POLLIN) == 0) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC);
        if (got <= 0) break;
        if (payload) payload->append(buffer.data(), std::min<uint64_t>(static_cast<uint64_t>(got), remaining));
        remaining = remaining > static_cast<uint64_t>(got) ? remaining - static_cast<uint64_t>(got) : 0;
    }
    return 0;
}

}  // namespace quillpost
