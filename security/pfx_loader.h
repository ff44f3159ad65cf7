// Reading a PKCS #12 (PFX) blob: its certificates and the private keys that belong to them. PFX
// files written with the old RC2/3DES ciphers (for the certificates or the keys) are read through
// OpenSSL's legacy provider, loaded into a library context of our own so that the application's
// default context is left as it is. What a caller does with the certificates (which one signs,
// which travel along) is its own choice.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillpost {

struct PfxContents {
    uint32_t error = 0;  // 0, or a Windows-numbered code (crypto_code::kInvalidPassword, ...)
    // Every certificate in blob order, each with its private key when the blob has one for it.
    std::vector<KeyedCertificate> certificates;
};

// password is UTF-8; an empty one also opens a blob made with no password at all.
PfxContents ReadPfx(std::string_view blob, std::string_view utf8Password);

}  // namespace quillpost
