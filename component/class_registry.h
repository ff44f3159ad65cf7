// The classes the component serves, by name, ProgID and class id: how each is created, which member
// table describes it and what its registration says. A new class is one more entry here (and its
// own member table).
#pragma once

#include "platform/automation/dispatch_table.h"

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
    const CLSID* clsid;
    std::string_view threadingModel;  // "Apartment" or "Free", as registered
    // A new object for the class object, alone or aggregated (CreateInstance in com_object.h).
    HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** object);
};

std::span<const ClassEntry> Classes();
// By class name, ProgID or versioned ProgID, letter case ignored; null when none matches.
const ClassEntry* FindClass(std::string_view nameOrProgId);
const ClassEntry* FindClass(REFCLSID clsid);

}  // namespace quillpost
