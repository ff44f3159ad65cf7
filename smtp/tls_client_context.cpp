// The shared client contexts, one per trust-store setting, under a lock: engines on several
// threads (the bulk sender's workers) set up TLS at the same time.
#include "smtp/tls_client_context.h"

#include <openssl/err.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

namespace quillpost {
namespace {

constexpr std::chrono::minutes kMaxAge{10};

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct CachedContext {
    std::string certFile, certDir;
    std::chrono::steady_clock::time_point made;
    SharedClientContext context;
};

}  // namespace

SharedClientContext ClientContextForTrustStore(ClientCertificateRequest onRequest, uint32_t& status) {
    static std::mutex lock;
    static CachedContext cached;
    const std::string certFile = Variable("SSL_CERT_FILE");
    const std::string certDir = Variable("SSL_CERT_DIR");
    const auto now = std::chrono::steady_clock::now();
    status = 0;
    const std::lock_guard guard(lock);
    if (cached.context && cached.certFile == certFile && cached.certDir == certDir && now - cached.made < kMaxAge)
        return cached.context;

    SharedClientContext context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) {
        status = static_cast<uint32_t>(ERR_peek_last_error());
        return nullptr;
    }
    // TLS 1.2 at the least, whatever the system's OpenSSL configuration allows: TLS 1.0 and 1.1 are
    // broken (RFC 8996), and a configuration that lowers the floor for another program must not
    // lower it for mail.
    if (SSL_CTX_set_min_proto_version(context.get(), kLeastTlsVersion) != 1) {
        status = static_cast<uint32_t>(ERR_peek_last_error());
        return nullptr;
    }
    // The certificate is judged after the handshake, so that the owner's choice to go on after a
    // failed check can be honoured; nothing is sent before that verdict.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    // A store that can't be read leaves the context without trusted roots: every check then fails.
    SSL_CTX_set_default_verify_paths(context.get());
    SSL_CTX_set_client_cert_cb(context.get(), onRequest);
    // DANE's shared state, set up once here: a session uses it only when given TLSA records.
    if (SSL_CTX_dane_enable(context.get()) <= 0) {
        status = static_cast<uint32_t>(ERR_peek_last_error());
        return nullptr;
    }
    cached = {certFile, certDir, now, context};
    return context;
}

}  // namespace quillpost
