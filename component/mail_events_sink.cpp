// MailEventsSink: the interfaces it answers, reference counting and late binding over _IMailEvents, as every C++ event sink base does it (component/event_sink.h).
#include "component/event_sink.h"
#include "component/mail_event_members.h"

#include <quillpost/mail_events.h>

namespace quillpost {
namespace {

using Calls = EventSinkCalls<_IMailEvents, MemberTable<_IMailEvents>, &MailEventMembers>;

}  // namespace

// Gives a C++ event sink its COM side, so that a class derived from MailEventsSink can concentrate
// on the event methods. The calls are forwarded to EventSinkCalls, bound above to _IMailEvents and
// its member table; what the sink itself contributes is its reference count and its own interface
// pointer. An event arrives through Invoke with a dispatch id, is looked up in the table and ends
// in the matching method of this object. Lifetime follows the count: the Release that brings it to
// zero destroys the sink.
HRESULT MailEventsSink::QueryInterface(REFIID iid, void** object) {
    return Calls::QueryInterface(static_cast<_IMailEvents*>(this), iid, object);
}

// The counter lives in the sink and is passed to the shared helper, which holds no state of its
// own for the object.
ULONG MailEventsSink::AddRef() { return Calls::AddRef(references_); }

// Drops one reference and destroys the sink with the last one. A sink managed this way must
// therefore come from new: the final Release of one on the stack or inside another object would
// delete memory that was not allocated that way.
ULONG MailEventsSink::Release() {
    // The remaining count is copied to a local because references_ no longer exists once the
    // object is deleted.
    const ULONG left = Calls::Release(references_);
    // Nothing after this line may touch a member; the return uses the local alone.
    if (left == 0) delete this;
    return left;
}

// The answer concerns the interface and not this object, so no sink state is passed along.
HRESULT MailEventsSink::GetTypeInfoCount(uint32_t* count) { return Calls::GetTypeInfoCount(count); }

// The locale is dropped: type information is requested by index alone.
HRESULT MailEventsSink::GetTypeInfo(uint32_t index, LCID, ITypeInfo** info) { return Calls::GetTypeInfo(index, info); }

// The interface id and the locale are not passed on, so event names resolve the same way in every
// locale.
HRESULT MailEventsSink::GetIDsOfNames(REFIID, OLECHAR** names, uint32_t count, LCID, DISPID* ids) {
    return Calls::GetIDsOfNames(names, count, ids);
}

// Entry point for a fired event. The cast picks the _IMailEvents part of this object, on which the
// table's member pointers are called, so the virtual call reaches an override in the derived sink.
// The locale is dropped, while the interface id goes on to the helper with the call's arguments
// and result pointers.
HRESULT MailEventsSink::Invoke(DISPID id, REFIID iid, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, uint32_t* argumentError) {
    return Calls::Invoke(static_cast<_IMailEvents*>(this), id, iid, flags, params, result, exception, argumentError);
}

}  // namespace quillpost
