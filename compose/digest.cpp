// Lowercase hexadecimal MD5 and SHA-1 digests through OpenSSL's one-shot digest call.
#include "compose/digest.h"

#include <openssl/evp.h>

namespace quillpost {

// Two helpers build on each other: the hash is written to a stack buffer, and only the bytes
// actually produced go on to be written as digits, so byte 0x0A gives "0a".
std::string LowerHex(std::string_view bytes) {
    static constexpr char kHexLower[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A plain char may be negative from 0x80 up, which would index before the table.
        const auto byte = static_cast<unsigned char>(c);
        hex += kHexLower[byte >> 4];
        hex += kHexLower[byte & 15];
    }
    return hex;
}

std::optional<std::string> HexDigest(std::string_view text, DigestKind kind) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    size_t size = 0;
    if (!EVP_Q_digest(nullptr, kind == DigestKind::Md5 ? "MD5" : "SHA1", nullptr, text.data(), text.size(), digest,
                      &size))
        return std::nullopt;
    return LowerHex(std::string_view(reinterpret_cast<const char*>(digest), size));
}

}  // namespace quillpost
