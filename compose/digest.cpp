// Lowercase hexadecimal MD5 and SHA-1 digests through OpenSSL's one-shot digest call.
#include "compose/digest.h"

#include <openssl/evp.h>

namespace quillpost {

std::optional<std::string> HexDigest(std::string_view text, DigestKind kind) {
    static constexpr char kHexLower[] = "0123456789abcdef";
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t size = 0;
    if (!EVP_Q_digest(nullptr, kind == DigestKind::Md5 ? "MD5" : "SHA1", nullptr, text.data(), text.size(), digest,
                      &size))
        return std::nullopt;
    std::string hex;
    hex.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        hex += kHexLower[digest[i] >> 4];
        hex += kHexLower[digest[i] & 15];
    }
    return hex;
}

}  // namespace quillpost
