// DkSigner: one signer of a DomainKeys or DKIM signature. It holds the signing key (an RSA key with
// its certificate, from a certificate store or a PFX file, or an Ed25519 key from a PEM file),
// streams the signed data into the algorithm's digest and signs that digest: PKCS #1 v1.5 for RSA
// (big-endian), PureEdDSA over the SHA-256 digest for Ed25519 (RFC 8463). It knows nothing of
// message text: which bytes are signed is the caller's business. A build makes one per signature
// and drops it after.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

enum class DkimAlgorithm { kRsaSha1, kRsaSha256, kEd25519Sha256 };

// The a= tag text: "rsa-sha1", "rsa-sha256", "ed25519-sha256".
std::string_view AlgorithmName(DkimAlgorithm algorithm);

// Verifiers refuse RSA keys below this size (RFC 8301 3.2).
constexpr int kMinRsaKeyBits = 1024;

class DkSigner {
public:
    // From the first certificate of the store whose subject contains the text; it must have its
    // private key in the store (else crypto_code::kNotFound).
    bool LoadFromStore(std::string_view subject, uint32_t location, std::string_view storeName);
    // From the certificate of the PFX's private key; the password is UTF-8.
    bool LoadFromPfx(const std::string& path, std::string_view utf8Password);
    // An unencrypted PEM private key of the Ed25519 kind.
    bool LoadEd25519Key(const std::string& path);
    // Takes another signer's certificate and key, so that one load serves several signatures.
    void ShareKeyOf(const DkSigner& other);
    // Starts the algorithm's digest; fails with 87 without a key, with crypto_code::kBadAlgorithm
    // for a key the algorithm cannot use or an RSA key under kMinRsaKeyBits (GetLastReason says which).
    bool Prepare(DkimAlgorithm algorithm);
    bool HashData(std::string_view bytes);
    bool Sign();
    const std::string& GetSignature() const { return signature_; }
    // RSA: the DER SubjectPublicKeyInfo of the certificate; Ed25519: the raw 32-byte public key.
    const std::string& GetPublicKey() const { return publicKey_; }
    int32_t GetLastError() const { return static_cast<int32_t>(lastError_); }
    // A few words on the last failure for the log ("the RSA key has 512 bits, ..."); may be empty.
    const std::string& GetLastReason() const { return lastReason_; }
    void Release();

    std::string headerList;  // the "h=" tag text
    std::string selector;
    std::string domain;

private:
    bool Fail(uint32_t code, std::string reason = {});
    bool TakeCertificate(KeyedCertificate entry);
    bool TakeCached(const std::optional<std::string>& source);  // a key loaded before from this source

    uint32_t lastError_ = 0;
    std::string lastReason_;
    std::string signature_;
    std::string publicKey_;
    KeyedCertificate certificate_;  // for Ed25519 the key alone
    DkimAlgorithm algorithm_ = DkimAlgorithm::kRsaSha1;
    EvpMdCtxPtr hash_;
};

}  // namespace quillpost
