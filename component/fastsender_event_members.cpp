// _IFastSenderEvents' rows, in dispatch-id order, with the parameter names of the interface.
#include "component/fastsender_event_members.h"

namespace quillpost {

// Builds the event table once, on the first call, and returns the same object afterwards.
// FastSenderEventsSink takes this function as a template argument and resolves names and
// dispatches calls through it, so ids and parameter order here must agree with the interface's
// methods.
const MemberTable<_IFastSenderEvents>& FastSenderEventMembers() {
    static const MemberTable<_IFastSenderEvents> table{
        EventMethod<&_IFastSenderEvents::OnSent>(u"OnSent", 1)
            .Param(u"lRet").Param(u"ErrDesc").Param(u"nKey").Param(u"tParam").Param(u"senderAddr").Param(u"Recipients"),
        EventMethod<&_IFastSenderEvents::OnConnected>(u"OnConnected", 2).Param(u"nKey").Param(u"tParam"),
        EventMethod<&_IFastSenderEvents::OnAuthenticated>(u"OnAuthenticated", 3).Param(u"nKey").Param(u"tParam"),
        EventMethod<&_IFastSenderEvents::OnSending>(u"OnSending", 4)
            .Param(u"lSent").Param(u"lTotal").Param(u"nKey").Param(u"tParam"),
    };
    return table;
}

}  // namespace quillpost
