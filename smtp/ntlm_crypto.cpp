// A private OSSL_LIB_CTX with the default and the legacy provider, made on first use and kept for
// the life of the process.
#include "smtp/ntlm_crypto.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>

namespace quillpost {
namespace {

struct DigestFree {
    void operator()(EVP_MD* digest) const noexcept { EVP_MD_free(digest); }
};
struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// The context and the two providers loaded into it; the providers are unloaded before the context
// is freed, as OpenSSL asks.
class LegacyLibrary {
public:
    LegacyLibrary() : context_(OSSL_LIB_CTX_new()) {
        if (context_ == nullptr) return;
        legacy_ = OSSL_PROVIDER_load(context_, "legacy");
        default_ = OSSL_PROVIDER_load(context_, "default");
    }
    ~LegacyLibrary() {
        if (default_ != nullptr) OSSL_PROVIDER_unload(default_);
        if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
        OSSL_LIB_CTX_free(context_);
    }
    LegacyLibrary(const LegacyLibrary&) = delete;
    LegacyLibrary& operator=(const LegacyLibrary&) = delete;

    // Null when a provider could not be loaded.
    OSSL_LIB_CTX* context() const { return legacy_ != nullptr && default_ != nullptr ? context_ : nullptr; }

private:
    OSSL_LIB_CTX* context_;
    OSSL_PROVIDER* legacy_ = nullptr;
    OSSL_PROVIDER* default_ = nullptr;
};

OSSL_LIB_CTX* LegacyContext() {
    static const LegacyLibrary library;
    return library.context();
}

std::unique_ptr<EVP_MD, DigestFree> FetchMd4() {
    OSSL_LIB_CTX* context = LegacyContext();
    return std::unique_ptr<EVP_MD, DigestFree>(context ? EVP_MD_fetch(context, "MD4", nullptr) : nullptr);
}

std::unique_ptr<EVP_CIPHER, CipherFree> FetchRc4() {
    OSSL_LIB_CTX* context = LegacyContext();
    return std::unique_ptr<EVP_CIPHER, CipherFree>(context ? EVP_CIPHER_fetch(context, "RC4", nullptr) : nullptr);
}

}  // namespace

bool NtlmCryptoAvailable() {
    static const bool available = FetchMd4() != nullptr && FetchRc4() != nullptr;
    return available;
}

std::optional<Md5Digest> Md4(std::string_view data) {
    const auto md4 = FetchMd4();
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    Md5Digest digest{};
    unsigned int size = 0;
    if (!md4 || !context || EVP_DigestInit_ex(context.get(), md4.get(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
        return std::nullopt;
    return digest;
}

std::optional<std::string> Rc4(std::string_view key, std::string_view data) {
    const auto rc4 = FetchRc4();
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!rc4 || !context || data.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    if (EVP_EncryptInit_ex2(context.get(), rc4.get(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_key_length(context.get(), static_cast<int>(key.size())) != 1 ||
        EVP_EncryptInit_ex2(context.get(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                            nullptr) != 1)
        return std::nullopt;
    std::string out(data.size(), '\0');
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                          reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1 ||
        static_cast<size_t>(written) != data.size())
        return std::nullopt;
    return out;
}

}  // namespace quillpost
