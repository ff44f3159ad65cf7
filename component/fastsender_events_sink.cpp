// FastSenderEventsSink: the interfaces it answers, reference counting and late binding over _IFastSenderEvents, as every C++ event sink base does it (component/event_sink.h).
#include "component/event_sink.h"
#include "component/fastsender_event_members.h"

#include <quillpost/ifastsender.h>

namespace quillpost {
namespace {

using Calls = EventSinkCalls<_IFastSenderEvents, MemberTable<_IFastSenderEvents>, &FastSenderEventMembers>;

}  // namespace

// Forwards each IUnknown and IDispatch call of the sink to Calls, which supplies the shared logic
// and the event table. The cast makes the pointer handed out that of _IFastSenderEvents. A
// late-bound event enters through Invoke and comes back as a call of the matching member on this
// same object.
HRESULT FastSenderEventsSink::QueryInterface(REFIID iid, void** object) {
    return Calls::QueryInterface(static_cast<_IFastSenderEvents*>(this), iid, object);
}

ULONG FastSenderEventsSink::AddRef() { return Calls::AddRef(references_); }

ULONG FastSenderEventsSink::Release() {
    // The count is kept in a local because references_ no longer exists after the delete; a sink
    // released to 0 must therefore have been created with new.
    const ULONG left = Calls::Release(references_);
    if (left == 0) delete this;
    return left;
}

HRESULT FastSenderEventsSink::GetTypeInfoCount(uint32_t* count) { return Calls::GetTypeInfoCount(count); }

HRESULT FastSenderEventsSink::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) { return Calls::GetTypeInfo(index, info); }

HRESULT FastSenderEventsSink::GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
    return Calls::GetIDsOfNames(names, count, ids);
}

HRESULT FastSenderEventsSink::Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception, uint32_t* argumentError) {
    return Calls::Invoke(static_cast<_IFastSenderEvents*>(this), id, iid, flags, params, result, exception, argumentError);
}

}  // namespace quillpost
