// Writing to the server: SendCommand (hook, dot-stuffing for message text, log, TLS when active),
// and the plain SendAll / SendOnce that bypass hook and log for owners that stream or tunnel.
#include "smtp/dot_stuffing.h"
#include "smtp/smtp_engine.h"
#include "smtp/socket_calls.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace quillpost {
namespace {

constexpr size_t kMaxSendPiece = 8194;
constexpr std::string_view kEndMark = "\r\n.\r\n";

// MSG_NOSIGNAL: a peer that has gone away is a failed send, not a SIGPIPE for the host process.
ssize_t SendBytes(int fd, const char* bytes, size_t length) {
    ssize_t sent;
    do {
        sent = ActiveSocketCalls().send(fd, bytes, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

ssize_t SendPiece(int fd, std::string_view bytes) {
    return SendBytes(fd, bytes.data(), std::min(bytes.size(), kMaxSendPiece));
}

}  // namespace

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
        if (!socket.IsOpen()) return false;
        const ssize_t sent = SendPiece(socket.handle.get(), bytes);
        if (sent <= 0) return false;
        Log(bytes.substr(0, static_cast<size_t>(sent)));
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool CSmtp::SendAll(const char* bytes, size_t length) {
    std::string_view rest(bytes, length);
    while (!rest.empty()) {
        if (!socket.IsOpen()) return false;
        const ssize_t sent = SendPiece(socket.handle.get(), rest);
        if (sent <= 0) return false;
        rest.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

int64_t CSmtp::SendOnce(const char* bytes, size_t length) {
    if (!socket.IsOpen()) return -1;
    const ssize_t sent = SendBytes(socket.handle.get(), bytes, length);
    return sent < 0 ? -1 : sent;
}

}  // namespace quillpost
