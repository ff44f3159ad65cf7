// The failure recorder and the event subscription.
#include "tools/quillpost/mail_event_watch.h"

#include "tools/quillpost/script_host.h"

#include <utility>

namespace quillpost::cli {

HRESULT FailureRecorder::OnError(int32_t code, BSTR description) {
    const std::lock_guard lock(mutex_);
    failure_ = Failure{code, Utf8FromWide({description ? description : u"", SysStringLen(description)})};
    return S_OK;
}

std::optional<FailureRecorder::Failure> FailureRecorder::Take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(failure_, std::nullopt);
}

EventSubscription::EventSubscription(IDispatch* object, _IMailEvents* sink) {
    ComPtr<IConnectionPointContainer> container;
    if (Failed(ComPtr<IDispatch>(object).As(&container)) ||
        Failed(container->FindConnectionPoint(_IMailEvents::kIid, point_.Out())) ||
        Failed(point_->Advise(sink, &cookie_))) {
        cookie_ = 0;
    }
}

EventSubscription::~EventSubscription() {
    if (cookie_ != 0) point_->Unadvise(cookie_);
}

}  // namespace quillpost::cli
