// The bottom layer of a connection: the engine's socket, written in pieces of at most 8194 bytes
// and read with one receive at a time, through the table of socket calls. Every wait reads the
// owner's stop flag, and a write that the socket takes nothing of ends at the engine's time-out.
// A wait may first poll without sleeping (the engine's spinWaitUs). Knows nothing of SMTP or TLS.
#pragma once

#include "smtp/connection_layer.h"
#include "smtp/smtp_socket.h"

#include <atomic>
#include <cstdint>

namespace quillpost {

class SocketLayer final : public ConnectionLayer {
public:
    // All four are the engine's own fields, read at each use: the owner may change them at any time.
    SocketLayer(SmtpSocket& socket, const std::atomic<int32_t>* const& stopFlag, const uint32_t& timeoutMs,
                const uint32_t& spinWaitUs)
        : socket_(socket), stop_(stopFlag), timeoutMs_(timeoutMs), spinWaitUs_(spinWaitUs) {}

    // Why the last write ended early, when it was not the socket's own failure.
    enum class Failure { kNone, kStopped, kTimedOut };
    Failure LastFailure() const { return failure_; }

    bool Write(std::string_view bytes, size_t& written) override;
    Wait AwaitReadable(int milliseconds) override;
    int64_t Read(char* buffer, size_t capacity) override;

    // As many of bytes as the socket takes once it can take any: the count, or -1.
    int64_t WriteSome(std::string_view bytes);
    // Drops whatever has already arrived and not been read, without waiting; the count dropped.
    size_t DiscardArrived();

private:
    SmtpSocket& socket_;
    const std::atomic<int32_t>* const& stop_;
    const uint32_t& timeoutMs_;
    const uint32_t& spinWaitUs_;
    Failure failure_ = Failure::kNone;
    // The last data came within spinWaitUs of the wait for it: the next wait polls before it sleeps.
    bool quickPeer_ = true;
    // A wait for data has run out of time and its caller waits on.
    bool lateReply_ = false;
};

}  // namespace quillpost
