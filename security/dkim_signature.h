// One DKIM-Signature header: the body hash of the canonical body, then the signature over the
// signed fields and the header's own text up to "b=" (RFC 6376 3.7), made by a prepared signer.
#pragma once

#include "security/dk_signer.h"
#include "security/signed_headers.h"
#include "security/signing_settings.h"

#include <string>
#include <string_view>

namespace quillpost {

// "s=selector;d=domain;" CR LF, two spaces, the header list, ";" CR LF and two spaces: the tags
// the DomainKey-Signature and DKIM-Signature headers share.
std::string KeyAndHeaderTags(const DkSigner& signer);

// The base64 digest of the canonical body, given as its text and the line end that completes it
// (the simple body is hashed in place); empty when the digest fails.
std::string DkimBodyHash(std::string_view text, std::string_view end, DkimAlgorithm algorithm);

// The header, ending in CR LF, or empty with the signer's last error. The signer is prepared for
// algorithm and carries selector, domain and the fields' header list.
std::string DkimSignatureHeader(DkSigner& signer, DkimAlgorithm algorithm, const DkimChoices& choices,
                                const SignedFields& fields, std::string_view bodyHash);

}  // namespace quillpost
