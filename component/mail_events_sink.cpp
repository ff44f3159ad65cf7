// MailEventsSink: reference counting, the interfaces it answers, and late binding over the
// _IMailEvents member table, so that a C++ sink gets each event as a call of its member.
#include "component/mail_event_members.h"
#include "platform/dispatch_impl.h"

#include <quillpost/mail_events.h>

namespace quillpost {

HRESULT MailEventsSink::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != _IMailEvents::kIid) return E_NOINTERFACE;
    *object = static_cast<_IMailEvents*>(this);
    AddRef();
    return S_OK;
}

ULONG MailEventsSink::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG MailEventsSink::Release() {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT MailEventsSink::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT MailEventsSink::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return index == 0 ? E_NOTIMPL : DISP_E_BADINDEX;
}

HRESULT MailEventsSink::GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
    return DispatchGetIDsOfNames(&MailEventMembers(), names, count, ids);
}

HRESULT MailEventsSink::Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, uint32_t* argumentError) {
    return DispatchInvoke(&MailEventMembers(), static_cast<_IMailEvents*>(this), id, iid, flags, params, result,
                          exception, argumentError);
}

}  // namespace quillpost
