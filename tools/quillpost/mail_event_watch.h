// Following a Mail object's events from the command line: a sink that keeps what OnError reported
// (an asynchronous send tells its outcome only through its events), and a subscription that keeps
// a sink advised on the object for as long as it lives.
#pragma once

#include <quillpost/com_ptr.h>
#include <quillpost/connection_point.h>
#include <quillpost/mail_events.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace quillpost::cli {

class FailureRecorder : public MailEventsSink {
public:
    struct Failure {
        int32_t code;
        std::string description;  // UTF-8
    };
    // Events come from the send's worker thread.
    HRESULT OnError(int32_t code, BSTR description) override;
    // What OnError reported since the last call, if anything.
    std::optional<Failure> Take();

private:
    std::mutex mutex_;
    std::optional<Failure> failure_;
};

class EventSubscription {
public:
    // Advises sink on the object's _IMailEvents connection point, when it has one.
    EventSubscription(IDispatch* object, _IMailEvents* sink);
    ~EventSubscription();
    EventSubscription(const EventSubscription&) = delete;
    EventSubscription& operator=(const EventSubscription&) = delete;
    bool connected() const { return cookie_ != 0; }

private:
    ComPtr<IConnectionPoint> point_;
    uint32_t cookie_ = 0;
};

}  // namespace quillpost::cli
