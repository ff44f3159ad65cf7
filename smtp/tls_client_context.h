// The client context of the TLS channels (their "credentials"): no client certificate, TLS 1.2 or
// newer, and the trust store of OpenSSL's default paths, which
// SSL_CERT_FILE and SSL_CERT_DIR override. Loading a store costs milliseconds (about 15 ms for the
// system's bundle), so one context per store is shared by every channel of the process and made
// again when the variables change or it is ten minutes old, so that an updated store is seen.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>

namespace quillpost {

using SharedClientContext = std::shared_ptr<SSL_CTX>;

// The oldest protocol version a channel speaks.
inline constexpr int kLeastTlsVersion = TLS1_2_VERSION;

// Called when a server asks for a client certificate; the session's app data is its channel.
using ClientCertificateRequest = int (*)(SSL* session, X509** certificate, EVP_PKEY** key);

// The context for the current trust store; none, with the library's error code in status, when
// the library can't make one. Every caller passes the same request handler.
SharedClientContext ClientContextForTrustStore(ClientCertificateRequest onRequest, uint32_t& status);

}  // namespace quillpost
