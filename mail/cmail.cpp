// The Mail object's construction and destruction, its text rule, and the members that read or
// reset its own state: GetLastError, GetLastErrDescription, _Idle, Reset. Terminate is the
// asynchronous worker's (async_worker.cpp).
#include "mail/cmail.h"

#include "mail/async_worker_thread.h"
#include "mail/property_access.h"
#include "platform/text/text_rules.h"
#include "security/certificate_object.h"

namespace quillpost {

namespace {

// A send waits for a server that answers within this long without sleeping (CSmtp::spinWaitUs):
// with a relay on the same machine, waking the caller's thread for each reply cost more than the
// reply itself, and on a kept connection that was most of a message's time.
constexpr uint32_t kReplySpinUs = 1000;

}  // namespace

CMail::CMail() {
    engine_.callbacks.context = this;
    engine_.terminateFlag = &stopFlag_;
    engine_.spinWaitUs = kReplySpinUs;
    composer_.SignerCert = NewCertificate();
    composer_.RecipientsCerts = NewCertificateCollection();
}

namespace {

template <class I>
HRESULT GiveObject(I** out, const ComPtr<I>& object) {
    if (!out) return E_POINTER;
    *out = object.get();
    if (*out) (*out)->AddRef();
    return S_OK;
}

}  // namespace

HRESULT CMail::get_SignerCert(ICertificate** pVal) { return GiveObject(pVal, composer_.SignerCert); }
HRESULT CMail::get_RecipientsCerts(ICertificateCollection** pVal) { return GiveObject(pVal, composer_.RecipientsCerts); }

// A running worker holds a reference, so the last release comes after it has ended; the parked
// worker thread then ends. The engine's own destruction closes a kept connection without QUIT.
CMail::~CMail() {
    Terminate();
    if (workerThread_) workerThread_->Stop();
    engine_.DisableSsl();
}

std::string CMail::TextIn(BSTR value) const { return TextFromBstr(value, textCodePage_); }

HRESULT CMail::GiveText(BSTR* out, const std::string& text) const {
    if (!out) return E_POINTER;
    *out = BstrFromText(text, textCodePage_);
    return S_OK;
}

HRESULT CMail::GetLastError(int32_t* pVal) { return mail_detail::Give(pVal, lastErrorCode_); }

HRESULT CMail::GetLastErrDescription(BSTR* pVal) { return mail_detail::GiveAnsi(pVal, lastErrorDescription_.Get()); }

HRESULT CMail::get__Idle(int32_t* pVal) { return mail_detail::Give(pVal, idle_); }

HRESULT CMail::Reset() {
    composer_.Reset();
    return S_OK;
}

}  // namespace quillpost
