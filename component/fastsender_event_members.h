// The member table of _IFastSenderEvents: the names, dispatch ids and parameters of the FastSender
// object's events, which a sink's late binding runs on and tools list.
#pragma once

#include "platform/automation/dispatch_table.h"

#include <quillpost/ifastsender.h>

namespace quillpost {

const MemberTable<_IFastSenderEvents>& FastSenderEventMembers();

}  // namespace quillpost
