// Owning handles for the OpenSSL objects the signers and certificate readers keep.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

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

struct BioFree {
    void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct Pkcs7Free {
    void operator()(PKCS7* p7) const noexcept { PKCS7_free(p7); }
};
struct X509StackFree {
    void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_pop_free(stack, X509_free); }
};

using X509Ptr = std::unique_ptr<X509, X509Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, EvpMdCtxFree>;

// A read-only memory BIO over bytes that outlive it.
inline BioPtr MemoryBio(std::string_view bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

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
