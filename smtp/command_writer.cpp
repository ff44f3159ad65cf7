// Writing to the server: SendCommand (hook, dot-stuffing for message text, log), StreamData for
// owners that stream the message text, and SendAll / SendOnce that bypass hook and log for owners
// that stream or tunnel. All of them write to the connection's top layer: TLS once it is up, the
// socket before.
#include "smtp/dot_stuffing.h"
#include "smtp/smtp_engine.h"
#include "smtp/tls_channel.h"

#include <utility>

namespace quillpost {
namespace {

constexpr std::string_view kEndMark = "\r\n.\r\n";

}  // namespace

bool CSmtp::SendCommand(std::string_view text) { return SendText(text, Stuffing::kNone); }

// The hook sees the text as the owner gave it; stuffing applies to what is actually sent, so a
// hook's change can never produce a line that ends the message early.
bool CSmtp::SendText(std::string_view text, Stuffing stuffing, std::optional<std::string_view> maskedLog) {
    std::string hooked;
    if (callbacks.onSendCommand != nullptr && callbacks.context != nullptr) {
        hooked.assign(text);
        RunSessionHook(callbacks.onSendCommand, callbacks.context, hooked);
        text = hooked;
    }
    if (stuffing == Stuffing::kText) return SendStuffedPieces(text);
    return WriteLogged(text, true, maskedLog);
}

// Without a hook the text is stuffed straight into the reused buffer: no copy of it is made on the
// way. The final ".\r\n" of the end mark is the one line that must leave unstuffed; stuffing the
// text and then appending the whole end mark gives the same bytes.
bool CSmtp::SendTextThenEndMark(std::string_view text, std::string_view tail) {
    const bool hooks = callbacks.onSendCommand != nullptr && callbacks.context != nullptr;
    std::string hooked;
    std::string_view mark = kEndMark;
    if (hooks) {
        hooked.reserve(text.size() + kEndMark.size());
        hooked.append(text).append(kEndMark);
        RunSessionHook(callbacks.onSendCommand, callbacks.context, hooked);
        const bool marked = hooked.ends_with(kEndMark);
        text = std::string_view(hooked).substr(0, marked ? hooked.size() - 3 : hooked.size());
        mark = marked ? kEndMark.substr(2) : std::string_view();
    }
    std::string& out = sendBuffer_;
    out.clear();
    out.reserve(text.size() + text.size() / 64 + kEndMark.size() + tail.size());
    DotStuffer stuffer;
    stuffer.Append(text, out);
    out.append(mark);
    if (!tail.empty()) {
        std::string command(tail);
        if (hooks) RunSessionHook(callbacks.onSendCommand, callbacks.context, command);
        out.append(command);
    }
    return WriteLogged(out, true);
}

// The hook still sees the real line; only the log copy is masked.
bool CSmtp::SendCredentials(std::string_view line, std::string_view logPrefix) {
    return SendText(line, Stuffing::kNone, std::string(logPrefix) + "********\r\n");
}

// A large message text is stuffed and sent a piece at a time: a stuffed copy of the whole text
// would double the memory a send takes.
bool CSmtp::SendStuffedPieces(std::string_view text) {
    constexpr size_t kPiece = 65536;
    DotStuffer stuffer;
    std::string piece;
    piece.reserve(kPiece + kPiece / 2);
    for (size_t at = 0; at < text.size(); at += kPiece) {
        piece.clear();
        stuffer.Append(text.substr(at, kPiece), piece);
        if (!WriteLogged(piece, at == 0)) return false;
    }
    return true;
}

bool CSmtp::WriteLogged(std::string_view bytes, bool first, std::optional<std::string_view> maskedLog) {
    ConnectionLayer* channel = Channel();
    if (channel == nullptr) return false;
    size_t written = 0;
    const bool sent = channel->Write(bytes, written);
    // Plain text is logged as it went out; under TLS, and in place of credentials, the log shows
    // the text once it is all sent.
    if (maskedLog) {
        if (sent && tlsActive == 1) Log("[SSL]");
        if (sent) Log(*maskedLog);
    } else if (tlsActive != 1) {
        Log(bytes.substr(0, written));
    } else if (sent) {
        if (first) Log("[SSL]");
        Log(bytes);
    }
    if (!sent) NoteWriteFailure();
    return sent;
}

bool CSmtp::StreamData(std::string_view text, const std::function<void(size_t sent)>& betweenPieces,
                       const std::function<void()>& beforeEndMark) {
    constexpr size_t kPiece = 8194;
    const bool opened = std::exchange(dataOpened_, false);
    const bool resetBehind = std::exchange(resetAfterData_, false) && opened;
    DotStuffer stuffer;
    std::string out;
    size_t sent = 0;
    do {
        const std::string_view piece = text.substr(sent, kPiece);
        sent += piece.size();
        const bool last = sent == text.size();
        out.clear();
        stuffer.Append(piece, out);
        if (last) {
            out.append(kEndMark);
            if (resetBehind) out.append("RSET\r\n");
            if (beforeEndMark) beforeEndMark();
        }
        if (!SendAll(out.data(), out.size())) return false;
        if (!last) betweenPieces(sent);
    } while (sent < text.size());
    resetSent_ = resetBehind;
    streamedInGroup_ = opened;
    if (tlsActive == 1) Log("[SSL]");
    Log(logLevel > 0 ? std::string("[DATA]\r\n") : DotStuffer::Stuff(text) + std::string(kEndMark));
    return true;
}

bool CSmtp::ReadDataReply(std::string& reply) {
    return std::exchange(streamedInGroup_, false) ? ReadQueuedReply(reply) : ReadReply(reply, "\r\n");
}

bool CSmtp::SendAll(const char* bytes, size_t length) {
    ConnectionLayer* channel = Channel();
    size_t written = 0;
    if (channel != nullptr && channel->Write(std::string_view(bytes, length), written)) return true;
    NoteWriteFailure();
    return false;
}

int64_t CSmtp::SendOnce(const char* bytes, size_t length) {
    int64_t sent = -1;
    if (tlsActive != 1) {
        sent = socketLayer_.WriteSome(std::string_view(bytes, length));
    } else if (size_t written = 0; tlsChannel && tlsChannel->Write(std::string_view(bytes, length), written)) {
        sent = static_cast<int64_t>(written);
    }
    if (sent < 0) NoteWriteFailure();
    return sent;
}

// The socket layer knows why a write of any layer ended early: the stop flag or the time-out.
void CSmtp::NoteWriteFailure() {
    switch (socketLayer_.LastFailure()) {
        case SocketLayer::Failure::kStopped: lastError = "terminated!"; break;
        case SocketLayer::Failure::kTimedOut: lastError = "socket timeout(exact)"; break;
        case SocketLayer::Failure::kNone: break;
    }
}

}  // namespace quillpost
