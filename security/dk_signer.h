// DkSigner: one RSA-SHA-1 signer of a DomainKeys or DKIM signature. It holds the signing certificate
// and its private key (from a certificate store or a PFX file), streams the signed data into a SHA-1
// hash and produces the big-endian PKCS #1 v1.5 signature. It knows nothing of message text: which
// bytes are signed is the caller's business. A build makes one per signature and drops it after.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

class DkSigner {
public:
    // From the first certificate of the store whose subject contains the text; it must have its
    // private key in the store (else crypto_code::kNotFound).
    bool LoadFromStore(std::string_view subject, uint32_t location, std::string_view storeName);
    // From the certificate of the PFX's private key; the password is UTF-8.
    bool LoadFromPfx(const std::string& path, std::string_view utf8Password);
    // Takes another signer's certificate and key, so that one load serves both signatures.
    void ShareKeyOf(const DkSigner& other);
    // Starts a SHA-1 hash for the key; fails with 87 when no certificate is loaded.
    bool Prepare();
    bool HashData(std::string_view bytes);
    bool Sign();
    const std::string& GetSignature() const { return signature_; }  // big-endian RSA signature
    const std::string& GetPublicKey() const { return publicKey_; }  // DER SubjectPublicKeyInfo
    int32_t GetLastError() const { return static_cast<int32_t>(lastError_); }
    void Release();

    std::string headerList;  // the "h=" tag text
    std::string selector;
    std::string domain;

private:
    bool Fail(uint32_t code);
    bool TakeCertificate(KeyedCertificate entry);
    bool TakeCached(const std::optional<std::string>& source);  // a key loaded before from this source

    uint32_t lastError_ = 0;
    std::string signature_;
    std::string publicKey_;
    KeyedCertificate certificate_;
    EvpMdCtxPtr hash_;
};

}  // namespace quillpost
