// The member table of IFastSender: the dispatch ids, kinds and parameters that late binding on a
// FastSender object runs on, and that tools list.
#pragma once

#include "platform/automation/dispatch_table.h"

#include <quillpost/ifastsender.h>

namespace quillpost {

class CFastSender;

const MemberTable<CFastSender>& FastSenderMembers();

}  // namespace quillpost
