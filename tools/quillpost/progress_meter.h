// The progress meter of `quillpost send` on a terminal, as curl and rsync draw theirs: one line on
// stderr rewritten in place with the stage (connecting, authenticating, sending), the bytes sent of
// the total and the rate, fed by the Mail object's events during an asynchronous send. It also
// keeps what OnError reported, so that the send mode can tell the outcome as it does for a
// synchronous send. Events come from the send's worker thread.
#pragma once

#include "tools/quillpost/mail_event_watch.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace quillpost::cli {

class ProgressMeter final : public FailureRecorder {
public:
    // authenticating: the send logs in after the greeting. Without draw nothing is drawn: the meter
    // only follows the send.
    ProgressMeter(std::ostream& out, bool authenticating, bool draw = true);

    HRESULT OnConnected() override;
    HRESULT OnAuthenticated() override;
    HRESULT OnSending(int32_t sent, int32_t total) override;
    HRESULT OnError(int32_t code, BSTR description) override;

    // Draws the first stage; call before the send starts.
    void Start();
    // Ends the line; call once the send has ended. What OnError reported, if anything.
    std::optional<Failure> Finish();
    // The message's size, as the last progress event gave it.
    int64_t total();

private:
    void Draw(const std::string& stage, bool force);

    std::ostream& out_;
    const bool authenticating_;
    const bool draw_;
    std::mutex mutex_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDrawn_;
    int64_t sent_ = 0;
    int64_t total_ = 0;
    size_t drawnWidth_ = 0;
    bool failed_ = false;
};

// "12.3 KiB", "512 B": a byte count as a person reads it.
std::string ByteCount(int64_t bytes);

}  // namespace quillpost::cli
