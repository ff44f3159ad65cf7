// IFastSender's rows, in dispatch-id order, with the parameter names of the interface.
#include "component/fastsender_members.h"

#include "fastsender/cfastsender.h"

namespace quillpost {

const MemberTable<CFastSender>& FastSenderMembers() {
    static const MemberTable<CFastSender> table{
        Method<&IFastSender::Send>(u"Send", 1).Param(u"pSmtp").Param(u"nKey").Param(u"tParam")
            .Help(u"queues a copy of the Mail object's message, reported by OnSent; 0 when queued. With "
                  u"SpecialFlags bit 0x00100000 the worker keeps its connection for its next job to the same "
                  u"server, port, user and TLS mode (RSET between jobs, QUIT after 5 s idle)"),
        Method<&IFastSender::Test>(u"Test", 2).Param(u"pSmtp").Param(u"nKey").Param(u"tParam"),
        Property<&IFastSender::get_MaxThreads, &IFastSender::put_MaxThreads>(u"MaxThreads", 3),
        Method<&IFastSender::GetCurrentThreads>(u"GetCurrentThreads", 4),
        Method<&IFastSender::GetQueuedCount>(u"GetQueuedCount", 5),
        Method<&IFastSender::ClearQueuedMails>(u"ClearQueuedMails", 6),
        Method<&IFastSender::StopAllThreads>(u"StopAllThreads", 7),
        Method<&IFastSender::GetIdleThreads>(u"GetIdleThreads", 8),
        Method<&IFastSender::SendByPickup>(u"SendByPickup", 9)
            .Param(u"PickupPath").Param(u"pSmtp").Param(u"nKey").Param(u"tParam"),
        Method<&IFastSender::SendEmlFile>(u"SendEmlFile", 10)
            .Param(u"FileName").Param(u"senderAddr").Param(u"recipientAddrs").Param(u"nKey").Param(u"tParam")
            .Param(u"reserved", u""),
        Property<&IFastSender::get_ComputerName, &IFastSender::put_ComputerName>(u"ComputerName", 11),
        Method<&IFastSender::LockEvent>(u"LockEvent", 12),
        Method<&IFastSender::UnlockEvent>(u"UnlockEvent", 13),
        Method<&IFastSender::ClearAllMails>(u"ClearAllMails", 14),
        Method<&IFastSender::Pause>(u"Pause", 15),
        Method<&IFastSender::Resume>(u"Resume", 16),
    };
    return table;
}

}  // namespace quillpost
