// Reading a PKCS #12 (PFX) blob: its certificates and the private key that belongs to one of them.
// PFX files written with the old RC2/3DES ciphers are read through OpenSSL's legacy provider, loaded
// into a library context of our own so that the application's default context is left as it is.
// What a caller does with the certificates (which one signs, which travel along) is its own choice.
#pragma once

#include "security/openssl_handles.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillpost {

struct PfxContents {
    uint32_t error = 0;  // 0, or a Windows-numbered code (crypto_code::kInvalidPassword, ...)
    // The certificate of the private key first (with the key), then every other certificate of the
    // blob in its order (without one). A blob without a key gives only the others.
    std::vector<KeyedCertificate> certificates;
};

// password is UTF-8; an empty one also opens a blob made with no password at all.
PfxContents ReadPfx(std::string_view blob, std::string_view utf8Password);

}  // namespace quillpost
