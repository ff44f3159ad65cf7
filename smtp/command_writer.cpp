// Writing to the server: SendCommand (hook, dot-stuffing for message text, log, TLS when active),
// and the plain SendAll / SendOnce that bypass hook and log for owners that stream or tunnel.
#include "smtp/dot_stuffing.h"
#include "smtp/session_wait.h"
#include "smtp/smtp_engine.h"
#include "smtp/socket_calls.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace quillpost {
namespace {

constexpr size_t kMaxSendPiece = 8194;
constexpr std::string_view kEndMark = "\r\n.\r\n";

std::string_view Piece(std::string_view bytes) { return bytes.substr(0, std::min(bytes.size(), kMaxSendPiece)); }

}  // namespace

// A server that stops reading fills the socket's buffers; a blocking send would then wait for ever.
// The send itself never blocks (MSG_DONTWAIT) and the wait for room is a poll() of one slice, so
// the stop flag and the time-out are read as in ReadReply. The time-out counts from the last
// progress. MSG_NOSIGNAL: a peer that has gone away is a failed send, not a SIGPIPE for the host.
int64_t CSmtp::SendSome(std::string_view bytes) {
    const SocketCalls& calls = ActiveSocketCalls();
    const int64_t limit = timeoutMs / 1000;
    const int64_t start = WholeSecondsNow();
    while (WholeSecondsNow() - start <= limit) {
        if (Stopped()) {
            lastError = "terminated!";
            return -1;
        }
        if (!socket.IsOpen()) return -1;
        const int fd = socket.handle.get();
        const ssize_t sent = calls.send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        pollfd watch{fd, POLLOUT, 0};
        if (calls.poll(&watch, 1, kWaitSliceMs) < 0 && errno != EINTR) return -1;
    }
    lastError = "socket timeout(exact)";
    return -1;
}

bool CSmtp::SendCommand(std::string_view text) { return SendText(text, Stuffing::kNone); }

// The hook sees the text as the owner gave it; stuffing applies to what is actually sent, so a
// hook's change can never produce a line that ends the message early.
bool CSmtp::SendText(std::string_view text, Stuffing stuffing) {
    std::string hooked;
    if (callbacks.onSendCommand != nullptr && callbacks.context != nullptr) {
        hooked.assign(text);
        RunSessionHook(callbacks.onSendCommand, callbacks.context, hooked);
        text = hooked;
    }
    std::string stuffed;
    if (stuffing == Stuffing::kText) {
        stuffed = DotStuffer::Stuff(text);
        text = stuffed;
    } else if (stuffing == Stuffing::kTextThenEndMark) {
        // The final ".\r\n" of the end mark is the one line that must leave unstuffed.
        const bool marked = text.ends_with(kEndMark);
        stuffed = DotStuffer::Stuff(marked ? text.substr(0, text.size() - 3) : text);
        if (marked) stuffed.append(kEndMark.substr(2));
        text = stuffed;
    }

    if (tlsActive == 1) {
        if (!tlsChannel || !TlsSend(text)) return false;
        Log("[SSL]");
        Log(text);
        return true;
    }
    return SendPlain(text);
}

bool CSmtp::SendPlain(std::string_view bytes) {
    while (!bytes.empty()) {
        if (Stopped()) {
            lastError = "terminated!";
            return false;
        }
        const int64_t sent = SendSome(Piece(bytes));
        if (sent <= 0) return false;
        Log(bytes.substr(0, static_cast<size_t>(sent)));
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool CSmtp::SendAll(const char* bytes, size_t length) {
    std::string_view rest(bytes, length);
    while (!rest.empty()) {
        const int64_t sent = SendSome(Piece(rest));
        if (sent <= 0) return false;
        rest.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

int64_t CSmtp::SendOnce(const char* bytes, size_t length) { return SendSome(std::string_view(bytes, length)); }

}  // namespace quillpost
