// The member table of IMail: the dispatch ids, kinds, parameters and result types that late binding
// on a Mail object runs on, and that tools list. It holds only the members CMail implements.
#pragma once

#include "platform/automation/dispatch_table.h"

#include <quillpost/imail.h>

namespace quillpost {

class CMail;

const MemberTable<CMail>& MailMembers();

}  // namespace quillpost
