// The client side of the queue hand-off: one connection to the queue service's SOCK_SEQPACKET
// socket, the framed request written in pieces, the reply header read as acceptance. Every wait is
// bounded by the caller's time-out; every failure is a Windows error code the caller turns into its
// text. It knows nothing of the Mail object or of what the queue text holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

// How long a busy service is tried again, and the pause between two tries.
inline constexpr std::chrono::milliseconds kQueueBusyWait{10000};
inline constexpr std::chrono::milliseconds kQueueBusyRetry{20};

class QueueConnection {
public:
    explicit QueueConnection(uint32_t timeoutMs) : timeoutMs_(timeoutMs) {}
    ~QueueConnection();
    QueueConnection(const QueueConnection&) = delete;
    QueueConnection& operator=(const QueueConnection&) = delete;

    // Connects; while the service's backlog is full (231, busy) tries again for up to 10 seconds.
    // An absent socket or one nobody listens on is 2 (not found).
    uint32_t Open(const std::string& socketPath);
    // Writes the request header (of the given version) and the text; 0 or the error code.
    uint32_t Send(std::string_view queueText, uint32_t version = 1);
    // Waits for the reply header and discards its payload: 0 means the service took the request.
    // A closed socket (232), a short reply (13), a reply larger than the buffer (234) and no reply in
    // time (1460) are failures, and so is the service's refusal, with its code.
    // The payload (and the reply's second number) go to the caller when it asks for them.
    uint32_t ReadReply(std::string* payload = nullptr, uint32_t* status = nullptr);
    // The service's words for its refusal (one line), when it sent them.
    const std::string& refusalReason() const { return refusalReason_; }

private:
    uint32_t WaitFor(short events);
    uint32_t SendPiece(std::string_view piece);
    // The code of a refusal packet (13 for any other short packet); its words go to refusalReason_.
    uint32_t Refused(std::string_view packet);

    int fd_ = -1;
    uint32_t timeoutMs_;
    std::string refusalReason_;
};

}  // namespace quillpost
