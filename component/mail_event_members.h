// The member table of _IMailEvents: the names, dispatch ids and parameters of the Mail object's
// events, which a sink's late binding runs on and tools list.
#pragma once

#include "platform/automation/dispatch_table.h"

#include <quillpost/mail_events.h>

namespace quillpost {

const MemberTable<_IMailEvents>& MailEventMembers();

}  // namespace quillpost
