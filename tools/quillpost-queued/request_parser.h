// Reading a queue request: the frame as it arrives message by message, then the queue text (the
// queue header block and the message). Everything here is untrusted input from a local client:
// sizes are capped before anything is kept, and a value that could add a line, a recipient or a
// server is refused.
#pragma once

#include "mail/queue_frame.h"
#include "tools/quillpost-queued/envelope.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quillpost::queued {

class FrameReader {
public:
    enum class State { kNeedMore, kComplete, kInvalid };

    explicit FrameReader(size_t maxTextBytes) : maxTextBytes_(maxTextBytes) {}
    // Takes the next message the client wrote.
    State Feed(std::string_view bytes);
    State state() const { return state_; }
    // Why the frame was refused, once kInvalid, and whether for its size.
    const std::string& error() const { return error_; }
    bool tooLarge() const { return tooLarge_; }
    // A control request (an operator's command) rather than a message.
    bool control() const { return version_ == queue_frame::kControlVersion; }
    // The queue text, once kComplete.
    std::string& text() { return text_; }

private:
    State Fail(std::string why);

    size_t maxTextBytes_;
    State state_ = State::kNeedMore;
    std::string header_;
    size_t expected_ = 0;
    std::string text_;
    std::string error_;
    bool tooLarge_ = false;
    uint32_t version_ = 0;
};

// Why a message of size bytes is refused, for the log, a dead letter's reason and the client.
std::string OverLimitText(uint64_t size, uint64_t limit);

// Splits the queue text into its block and message. False, with the reason in *error, when the
// block is malformed, names no recipient or holds a value that is not clean.
bool ParseQueueText(std::string text, Envelope* envelope, std::string* error);

// The items of an X-Delivery-Server value: ';'-separated key="value" pairs, folds allowed between.
bool ParseServerItems(std::string_view value, std::map<std::string, std::string>* items);

// The address inside the last "<...>" of an entry, or the trimmed entry when it has none.
std::string AddressOf(std::string_view entry);

}  // namespace quillpost::queued
