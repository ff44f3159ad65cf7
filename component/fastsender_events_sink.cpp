// FastSenderEventsSink: reference counting, the interfaces it answers, and late binding over the
// _IFastSenderEvents member table, so that a C++ sink gets each event as a call of its member.
#include "component/fastsender_event_members.h"
#include "platform/dispatch_impl.h"

#include <quillpost/ifastsender.h>

namespace quillpost {

HRESULT FastSenderEventsSink::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != _IFastSenderEvents::kIid) return E_NOINTERFACE;
    *object = static_cast<_IFastSenderEvents*>(this);
    AddRef();
    return S_OK;
}

ULONG FastSenderEventsSink::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG FastSenderEventsSink::Release() {
    const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

HRESULT FastSenderEventsSink::GetTypeInfoCount(uint32_t* count) {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT FastSenderEventsSink::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = nullptr;
    return index == 0 ? E_NOTIMPL : DISP_E_BADINDEX;
}

HRESULT FastSenderEventsSink::GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
    return DispatchGetIDsOfNames(&FastSenderEventMembers(), names, count, ids);
}

HRESULT FastSenderEventsSink::Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                               EXCEPINFO* exception, uint32_t* argumentError) {
    return DispatchInvoke(&FastSenderEventMembers(), static_cast<_IFastSenderEvents*>(this), id, iid, flags, params, result,
                          exception, argumentError);
}

}  // namespace quillpost
