// Whether a certificate may sign or encrypt S/MIME messages, as RFC 8550 4.4.2 has receivers check:
// a signature by a certificate whose key usage or extended key usage does not allow it is refused
// by every verifier, so it is refused here, where the sender can still mend it.
#pragma once

#include <openssl/x509.h>

#include <string>
#include <string_view>

namespace quillpost {

// Empty when the certificate may sign, else why not (one sentence naming the usage and the subject).
std::string SigningUsageProblem(X509* certificate);
// Empty when a message may be encrypted for the certificate: keyEncipherment for an RSA key,
// keyAgreement for an EC key, whenever the certificate has a key usage at all.
std::string EncryptionUsageProblem(X509* certificate);

// The error text of a refused usage: "The certificate is not valid for the requested usage: REASON"
// CR LF, then "NativeErrorCode: -2146762480 TAG" CR LF.
std::string WrongUsageText(std::string_view reason, std::string_view tag);

// Whether the certificate's validity period holds the present time; empty, "expired" or "not yet valid".
std::string ValidityProblem(X509* certificate);

}  // namespace quillpost
