// The registration file that stands in for the registry's classes root: the component's keys
// (ProgIDs, class ids, AppID, type library) as sections of a text file, per machine in
// /etc/quillpost/registration and per user in $XDG_CONFIG_HOME/quillpost/registration
// (~/.config/quillpost/registration when XDG_CONFIG_HOME is unset or not an absolute path).
//
//     ; one [key] per section; "@" is the key's default value, other lines are named values
//     [QuillpostObj.Mail.1]
//     @=Mail Class
//     [QuillpostObj.Mail.1\CLSID]
//     @={88D40DE9-4E20-4434-9A3C-5CF9000B9E55}
//
// Sections of keys that are not the component's are kept as they are; the file is replaced whole
// (temporary file, then rename), so a reader never sees half a registration.
#pragma once

#include <quillpost/automation.h>

#include <string>
#include <string_view>

namespace quillpost {

enum class RegistrationScope { kMachine, kUser };

// The file of a scope; empty for the user's when no home folder is known.
std::string RegistrationFilePath(RegistrationScope scope);
// A GUID as the registry writes it: {88D40DE9-4E20-4434-9A3C-5CF9000B9E55}.
std::string GuidText(const GUID& guid);

// The new file text: text without the component's keys, and with them again when `add`.
std::string RewriteRegistration(std::string_view text, bool add, std::string_view modulePath);

// Register (add) or unregister in the scope's file. S_OK, or the failure as an HRESULT.
HRESULT UpdateRegistration(RegistrationScope scope, bool add);

}  // namespace quillpost
