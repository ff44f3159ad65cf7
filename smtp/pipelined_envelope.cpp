// Pipelining (RFC 2920): the envelope and DATA as one group of commands, and the replies taken
// one whole reply at a time from what has arrived, in the order the commands went out.
#include "smtp/smtp_engine.h"

namespace quillpost {
namespace {

// A pipelined group answers with one reply per command; more than this waiting unjudged is no
// server's doing.
constexpr size_t kMaxQueuedReplies = 65536;

}  // namespace

bool CSmtp::Pipelining() const noexcept { return serverPipelining_ && (specialFlags & kPipeliningFlag) != 0; }

CSmtp::GroupFailure CSmtp::SendEnvelopeGroup(const std::string& sender, const std::vector<std::string>& recipients,
                                             bool openData, bool resetAfterData,
                                             const std::function<void()>& whileServerAnswers) {
    dataOpened_ = resetAfterData_ = resetSent_ = streamedInGroup_ = false;
    queuedReplies_.clear();
    // The hook sees every command on its own, as without pipelining; the group leaves as one write.
    std::string group;
    std::string command;
    const auto add = [&] {
        if (callbacks.onSendCommand != nullptr && callbacks.context != nullptr)
            RunSessionHook(callbacks.onSendCommand, callbacks.context, command);
        group.append(command);
        command.clear();
    };
    if (!AppendMailFrom(sender, command)) return GroupFailure::kSender;
    add();
    for (const std::string& recipient : recipients) {
        if (!AppendRcptTo(recipient, command)) return GroupFailure::kRecipient;
        add();
    }
    if (openData) {
        command = "DATA\r\n";
        add();
    }

    lastError = "socket error";
    if (!WriteLogged(group, true)) return GroupFailure::kSender;
    if (whileServerAnswers) whileServerAnswers();
    std::string reply;
    if (!ReadQueuedReply(reply) || !MailFromAccepted(reply)) return GroupFailure::kSender;
    for (const std::string& recipient : recipients) {
        lastError = "socket error";
        if (!ReadQueuedReply(reply) || !RcptToAccepted(reply, recipient)) return GroupFailure::kRecipient;
    }
    if (!openData) return GroupFailure::kNone;
    lastError = "socket error - DATA cmd recv";
    if (!ReadQueuedReply(reply)) return GroupFailure::kData;
    lastError = "Server says: " + reply;
    if (!ReplyCodeIs(reply, "354")) return GroupFailure::kData;
    dataOpened_ = true;
    resetAfterData_ = resetAfterData;
    return GroupFailure::kNone;
}

// A reply ends with the line whose code is not followed by "-". Each receive is logged and hooked
// as it arrives (ReadReply), so the log keeps the order of the wire.
bool CSmtp::ReadQueuedReply(std::string& reply) {
    std::string arrived;
    for (;;) {
        for (size_t at = 0;;) {
            const size_t lineFeed = queuedReplies_.find('\n', at);
            if (lineFeed == std::string::npos) break;
            const bool more = lineFeed - at > 3 && queuedReplies_[at + 3] == '-';
            at = lineFeed + 1;
            if (more) continue;
            reply.assign(queuedReplies_, 0, at);
            queuedReplies_.erase(0, at);
            return true;
        }
        if (queuedReplies_.size() > kMaxQueuedReplies || !ReadReply(arrived, "\n")) return false;
        queuedReplies_.append(arrived);
    }
}

}  // namespace quillpost
