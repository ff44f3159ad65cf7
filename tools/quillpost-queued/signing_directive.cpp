// Signing a queued message with the service's own settings file.
#include "tools/quillpost-queued/signing_directive.h"

#include "compose/header_field.h"
#include "compose/smtp_message.h"

#include <sys/stat.h>

namespace quillpost::queued {

bool ApplySigningDirective(std::string& message, const std::string& folder, std::string* reason) {
    const HeaderField field = GetHeaderField(message, "X-DK-File");
    if (!field.found) return true;
    message.erase(field.nameOffset, field.endOffset - field.nameOffset);
    const size_t slash = field.value.rfind('/');
    const std::string name = slash == std::string::npos ? field.value : field.value.substr(slash + 1);
    struct stat info {};
    if (name.empty() || name == "." || name == ".." || ::lstat((folder + "/" + name).c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode)) {
        *reason = "no signing settings file \"" + name + "\" in " + folder;
        return false;
    }
    // A message that asked to be signed is never sent unsigned: settings that cannot sign (a key
    // that does not load, a wrong password) are as final as a missing file.
    CSmtpMessage signer;
    int failureCode = 0;
    std::string unsignedReason;
    if (!signer.SignDomainKeys(message, folder + "/" + name, failureCode, &unsignedReason)) {
        *reason = "signing with " + name + " failed: " + std::to_string(failureCode);
        return false;
    }
    if (!unsignedReason.empty()) {
        *reason = "not signed with " + name + ": " + unsignedReason;
        return false;
    }
    return true;
}

}  // namespace quillpost::queued
