// The library context for the old algorithms (RC2, RC4, single DES, the PFX ciphers of older
// exporters): OpenSSL's legacy provider beside the default one, in a context of our own, so the
// application's default context is never changed.
#pragma once

#include <openssl/types.h>

namespace quillpost {

// Made on first use and kept for the life of the process; null when a provider cannot be loaded.
OSSL_LIB_CTX* LegacyContext();

}  // namespace quillpost
