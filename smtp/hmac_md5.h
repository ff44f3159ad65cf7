// MD5 of up to two blocks and the keyed MD5 (RFC 2104) built on it, as CRAM-MD5 and NTLMv2 need
// them. Both fail only when the hashing service does.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillpost {

using Md5Digest = std::array<uint8_t, 16>;

// A 16-byte digest (MD5, or MD4 fetched from another library context) of first followed by second.
std::optional<Md5Digest> Digest16(const EVP_MD* digest, std::string_view first, std::string_view second = {});
// MD5 (RFC 1321) of first followed by second.
std::optional<Md5Digest> Md5(std::string_view first, std::string_view second = {});
// HMAC-MD5 of data under key; a key longer than 64 bytes is replaced by its MD5 first.
std::optional<Md5Digest> HmacMd5(std::string_view data, std::string_view key);

inline std::string_view AsText(const Md5Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace quillpost
