// The ciphers NTLM needs beyond MD5: MD4 for the password hash and RC4 for the exchanged session
// key. OpenSSL keeps both in its legacy provider, used here through the platform's library context
// of our own, so the host program's default context never gains them.
#pragma once

#include "smtp/hmac_md5.h"

#include <optional>
#include <string>
#include <string_view>

namespace quillpost {

// Whether the legacy provider could be loaded and offers MD4 and RC4.
bool NtlmCryptoAvailable();
std::optional<Md5Digest> Md4(std::string_view data);
std::optional<std::string> Rc4(std::string_view key, std::string_view data);

}  // namespace quillpost
