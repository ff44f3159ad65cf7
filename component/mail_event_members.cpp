// _IMailEvents' rows, in dispatch-id order, with the parameter names of the interface.
#include "component/mail_event_members.h"

namespace quillpost {

// Builds the table that gives the Mail object's events their names, ids and parameters.
// MailEventsSink passes this function to EventSinkCalls, which uses the rows to turn an incoming
// dispatch call into a call of the matching _IMailEvents method. For example, id 2 stands for
// OnSending with lSent and lTotal, in that order.
const MemberTable<_IMailEvents>& MailEventMembers() {
    // Built once on first use and shared by all sinks, since it describes the interface and holds
    // no state of a single sink. The ids must agree with those the event source fires: exchanging
    // 2 and 3 would route progress numbers to OnError.
    static const MemberTable<_IMailEvents> table{
        EventMethod<&_IMailEvents::OnClosed>(u"OnClosed", 1),
        EventMethod<&_IMailEvents::OnSending>(u"OnSending", 2).Param(u"lSent").Param(u"lTotal"),
        EventMethod<&_IMailEvents::OnError>(u"OnError", 3).Param(u"lError").Param(u"ErrDescription"),
        EventMethod<&_IMailEvents::OnConnected>(u"OnConnected", 4),
        EventMethod<&_IMailEvents::OnAuthenticated>(u"OnAuthenticated", 5),
        EventMethod<&_IMailEvents::OnSendCommand>(u"OnSendCommand", 6).Param(u"Command"),
        EventMethod<&_IMailEvents::OnServerRespond>(u"OnServerRespond", 7).Param(u"Response"),
    };
    return table;
}

}  // namespace quillpost
