// The S/MIME options of `quillpost send` (--sign PFX, --encrypt-to CERT) applied to a Mail object,
// and `quillpost cert show FILE|--store NAME`.
#pragma once

#include <quillpost/com.h>

#include <string>
#include <vector>

namespace quillpost::cli {

// Loads the signer (password from QUILLPOST_PFX_PASSWORD or a prompt) and the recipient
// certificates into the object's SignerCert and RecipientsCerts; throws UsageError naming the file
// that cannot be used.
void UseSmime(IDispatch* mail, const std::string& signPfx, const std::vector<std::string>& encryptTo);

// `quillpost cert show ...`; returns the exit status.
int RunCert(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
