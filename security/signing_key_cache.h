// Signing keys kept between builds. Reading a PFX costs thousands of PBKDF2 rounds and a store
// folder a PEM key parse, more than the two signatures themselves; a bulk send signs every message
// with the same key. A key is served again only while everything that chose it is unchanged: the
// PFX path, its password and the file's identity, size and times; or the store folder, the subject
// text and the identity, size and times of every file in the folder. Failed loads are never kept,
// so a failure is reported again on every build.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// What a load depends on; nullopt when the source cannot be examined (then nothing is cached).
std::optional<std::string> PfxKeySource(const std::string& path, std::string_view utf8Password);
std::optional<std::string> StoreKeySource(const std::string& folder, std::string_view subject);

struct CachedKey {
    KeyedCertificate certificate;  // references of their own
    std::string publicKey;
};

// Thread-safe; holds a handful of keys, the oldest dropped first.
std::optional<CachedKey> FindCachedKey(const std::string& source);
void CacheKey(const std::string& source, const KeyedCertificate& certificate, const std::string& publicKey);

}  // namespace quillpost
