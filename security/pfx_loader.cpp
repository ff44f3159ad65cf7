// PKCS #12 through OpenSSL: the blob is parsed in the default library context first and, when a
// cipher there is missing (RC2-40 and friends of older exporters), again in a private context that
// carries the legacy provider beside the default one.
#include "security/pfx_loader.h"

#include "security/crypto_codes.h"
#include "platform/legacy_context.h"
#include "security/wiped_text.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

namespace quillpost {
namespace {

struct Pkcs12Free {
    void operator()(PKCS12* p12) const noexcept { PKCS12_free(p12); }
};

enum class Outcome { kRead, kWrongPassword, kUnreadable };

Outcome Parse(std::string_view blob, const std::string& password, OSSL_LIB_CTX* context, PfxContents& contents) {
    std::unique_ptr<PKCS12, Pkcs12Free> p12(PKCS12_init_ex(NID_pkcs7_data, context, nullptr));
    if (!p12) return Outcome::kUnreadable;
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    PKCS12* target = p12.get();
    if (!d2i_PKCS12(&target, &bytes, static_cast<long>(blob.size()))) {
        p12.release();  // d2i frees the object it was given when it fails
        return Outcome::kUnreadable;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* others = nullptr;
    ERR_clear_error();
    if (!PKCS12_parse(p12.get(), password.c_str(), &key, &certificate, &others)) {
        const unsigned long error = ERR_peek_last_error();
        ERR_clear_error();
        return ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE
                   ? Outcome::kWrongPassword
                   : Outcome::kUnreadable;
    }
    X509StackPtr otherStack(others);
    if (certificate) contents.certificates.push_back({X509Ptr(certificate), EvpPkeyPtr(key)});
    else EVP_PKEY_free(key);  // a key without its certificate is of no use to anyone here
    while (otherStack && sk_X509_num(otherStack.get()) > 0)
        contents.certificates.push_back({X509Ptr(sk_X509_shift(otherStack.get())), nullptr});
    return Outcome::kRead;
}

}  // namespace

PfxContents ReadPfx(std::string_view blob, std::string_view utf8Password) {
    PfxContents contents;
    const WipedText password(utf8Password);  // PKCS12_parse wants it NUL-terminated
    Outcome outcome = Parse(blob, password.str(), nullptr, contents);
    if (outcome == Outcome::kUnreadable && LegacyContext())
        outcome = Parse(blob, password.str(), LegacyContext(), contents);
    if (outcome == Outcome::kWrongPassword) contents.error = crypto_code::kInvalidPassword;
    else if (outcome == Outcome::kUnreadable) contents.error = crypto_code::kBadEncoding;
    return contents;
}

}  // namespace quillpost
