// The classes the component serves, by name and ProgID: how each is created and which member table
// describes it. A new class is one more entry here (and its own member table).
#pragma once

#include "platform/dispatch_table.h"

#include <quillpost/com.h>

#include <span>
#include <string_view>

namespace quillpost {

struct ClassEntry {
    std::string_view name;             // the type library's class name, e.g. "Mail"
    std::string_view description;      // e.g. "Mail Class"
    std::string_view progId;           // version-independent, e.g. "QuillpostObj.Mail"
    std::string_view versionedProgId;  // e.g. "QuillpostObj.Mail.1"
    HRESULT (*create)(IDispatch** object);  // a new object with one reference
    const MemberList& (*members)();
};

std::span<const ClassEntry> Classes();
// By class name, ProgID or versioned ProgID, letter case ignored; null when none matches.
const ClassEntry* FindClass(std::string_view nameOrProgId);

}  // namespace quillpost
