// Owning handles for the OpenSSL objects the signers and certificate readers keep.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace quillpost {

struct X509Free {
    void operator()(X509* certificate) const noexcept { X509_free(certificate); }
};
struct EvpPkeyFree {
    void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct EvpMdCtxFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

// A second owning reference to an object another handle owns.
inline X509Ptr ShareCertificate(X509* certificate) {
    if (certificate) X509_up_ref(certificate);
    return X509Ptr(certificate);
}
inline EvpPkeyPtr ShareKey(EVP_PKEY* key) {
    if (key) EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

// A certificate and, when one belongs to it, its private key.
struct KeyedCertificate {
    X509Ptr certificate;
    EvpPkeyPtr key;  // null when the certificate has none
};

}  // namespace quillpost
