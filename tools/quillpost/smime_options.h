// The S/MIME options of `quillpost send` (--sign PFX, --digest, --encrypt-to CERT, --cipher) applied to a Mail object,
// and `quillpost cert show FILE|--store NAME`.
#pragma once

#include <quillpost/com.h>

#include <string>
#include <vector>

namespace quillpost::cli {

struct SendOptions;

// Loads the signer (password from QUILLPOST_PFX_PASSWORD or a prompt, digest --digest) and every
// certificate of the recipient files into the object's SignerCert and RecipientsCerts, and sets
// the --cipher; throws UsageError naming the file that cannot be used and why (also a certificate
// whose usages forbid signing or encrypting). An expired recipient certificate is used, with a
// warning on stderr.
void UseSmime(IDispatch* mail, const SendOptions& options);

// `quillpost cert show ...`; returns the exit status.
int RunCert(const std::vector<std::string>& arguments);

}  // namespace quillpost::cli
