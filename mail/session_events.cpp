// Raw mode: the engine's command and reply hooks, installed while RawModeEnable is 1, and the two
// points where they reach the object (RaiseSendCommand and RaiseServerRespond, mail_events.cpp).
#include "mail/cmail.h"
#include "mail/property_access.h"

namespace quillpost {

void CMail::SendCommandHook(void* context, BSTR* text) { static_cast<CMail*>(context)->RaiseSendCommand(text); }

void CMail::ServerRespondHook(void* context, BSTR* text) { static_cast<CMail*>(context)->RaiseServerRespond(text); }

HRESULT CMail::get_RawModeEnable(int32_t* pVal) { return mail_detail::Give(pVal, rawModeEnable_); }

HRESULT CMail::put_RawModeEnable(int32_t newVal) {
    rawModeEnable_ = newVal >= 1 ? 1 : 0;
    engine_.callbacks.onSendCommand = rawModeEnable_ == 1 ? &SendCommandHook : nullptr;
    engine_.callbacks.onServerRespond = rawModeEnable_ == 1 ? &ServerRespondHook : nullptr;
    return S_OK;
}

}  // namespace quillpost
