// MD4 and RC4 fetched from the platform's legacy library context.
#include "smtp/ntlm_crypto.h"

#include "platform/system/legacy_context.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>

namespace quillpost {
namespace {

// Runs MD4 and RC4 through OpenSSL's EVP interface, with both looked up by name in the context
// that LegacyContext returns. Each use fetches its algorithm anew and the deleters release it, so
// the only thing kept between calls is the cached answer of NtlmCryptoAvailable.
struct DigestFree {
    void operator()(EVP_MD* digest) const noexcept { EVP_MD_free(digest); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const noexcept { EVP_CIPHER_CTX_free(context); }
};

// A null context must not reach the fetch, as OpenSSL would take it for the default library
// context; the result is an empty pointer instead.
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
    // Probed once, at the first call; a failure then stands for the life of the process.
    static const bool available = FetchMd4() != nullptr && FetchRc4() != nullptr;
    return available;
}

std::optional<Md5Digest> Md4(std::string_view data) { return Digest16(FetchMd4().get(), data); }

std::optional<std::string> Rc4(std::string_view key, std::string_view data) {
    const auto rc4 = FetchRc4();
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    if (!rc4 || !context || data.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
    // The cipher is set first without a key, because the key length belongs to a chosen cipher and
    // must be right before the key is read: RC4 assumes 16 bytes otherwise.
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
