// MD5 through OpenSSL's digest interface, and HMAC-MD5 written out over it: the pads and the two
// passes are exactly those of RFC 2104.
#include "smtp/hmac_md5.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

namespace quillpost {
namespace {

constexpr size_t kBlockSize = 64;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const noexcept { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Md5Digest> Digest16(const EVP_MD* digest16, std::string_view first, std::string_view second) {
    const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
    Md5Digest digest{};
    unsigned int size = 0;
    // The order counts: the null tests come before the first use of digest and context, and a
    // failed step stops the ones after it. An empty second adds no bytes, so the result is then
    // the digest of first alone.
    if (digest16 == nullptr || !context || EVP_DigestInit_ex(context.get(), digest16, nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), first.data(), first.size()) != 1 ||
        EVP_DigestUpdate(context.get(), second.data(), second.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
        return std::nullopt;
    return digest;
}

std::optional<Md5Digest> Md5(std::string_view first, std::string_view second) {
    return Digest16(EVP_md5(), first, second);
}

std::optional<Md5Digest> HmacMd5(std::string_view data, std::string_view key) {
    std::optional<Md5Digest> hashedKey;
    // A key of 64 bytes is used as it is; one of 65 shrinks to a 16-byte digest. That digest is
    // declared outside the block because key goes on viewing its bytes in the loop below.
    if (key.size() > kBlockSize) {
        hashedKey = Md5(key);
        if (!hashedKey) return std::nullopt;
        key = AsText(*hashedKey);
    }
    // Filling with the pad byte equals XOR with a zero-padded key, so the loop needs to cover just
    // the key's own bytes.
    std::string innerPad(kBlockSize, '\x36');
    std::string outerPad(kBlockSize, '\x5C');
    for (size_t i = 0; i < key.size(); ++i) {
        innerPad[i] = static_cast<char>(key[i] ^ 0x36);
        outerPad[i] = static_cast<char>(key[i] ^ 0x5C);
    }
    const std::optional<Md5Digest> inner = Md5(innerPad, data);
    if (!inner) return std::nullopt;
    return Md5(outerPad, AsText(*inner));
}

}  // namespace quillpost
