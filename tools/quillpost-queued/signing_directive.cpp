// Signing a queued message with the service's own settings file.
#include "tools/quillpost-queued/signing_directive.h"

#include "compose/header_field.h"
#include "compose/smtp_message.h"

#include <sys/stat.h>

namespace quillpost::queued {

// Removes the X-DK-File header from the message and then signs what is left with the settings file
// it named. The removal comes first, so the directive is neither signed nor sent. A message
// without the header passes unchanged.
bool ApplySigningDirective(std::string& message, const std::string& folder, std::string* reason) {
    const HeaderField field = GetHeaderField(message, "X-DK-File");
    if (!field.found) return true;
    message.erase(field.nameOffset, field.endOffset - field.nameOffset);
    const size_t slash = field.value.rfind('/');
    const std::string name = slash == std::string::npos ? field.value : field.value.substr(slash + 1);
    struct stat info {};
    // lstat does not follow links, so a symbolic link in the folder is refused even when it points
    // to a regular file.
    if (name.empty() || name == "." || name == ".." || ::lstat((folder + "/" + name).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        *reason = "no signing settings file \"" + name + "\" in " + folder;
        return false;
    }
    CSmtpMessage signer;
    int failureCode = 0;
    if (!signer.SignDomainKeys(message, folder + "/" + name, failureCode)) {
        *reason = "signing with " + name + " failed: " + std::to_string(failureCode);
        return false;
    }
    return true;
}

}  // namespace quillpost::queued
