// Fuzzes the TLS channel's receive path after a real handshake with an in-process OpenSSL server.
// The first byte picks what the server sends next: 0 the rest as raw bytes in place of records (a
// hostile or broken server), 1 the rest as application data, cut into records at sizes taken from
// the data, then its closing alert. Whatever arrives, a read ends with data, nothing or a failure,
// never a crash; application data comes out exactly as it went in.
#include "smtp/connection_layer.h"
#include "smtp/tls_channel.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

SSL_CTX* ServerContext() {
    static SSL_CTX* context = [] {
        EVP_PKEY* key = EVP_EC_gen("P-256");
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
        X509_set_pubkey(certificate, key);
        X509_sign(certificate, key, EVP_sha256());
        SSL_CTX* made = SSL_CTX_new(TLS_server_method());
        if (made == nullptr || SSL_CTX_use_certificate(made, certificate) != 1 || SSL_CTX_use_PrivateKey(made, key) != 1)
            __builtin_trap();
        X509_free(certificate);
        EVP_PKEY_free(key);
        return made;
    }();
    return context;
}

// The client's side of the wire: what it writes goes straight to the server session, which
// answers at once; what the server wrote is what the client reads. Nothing left means the server
// has closed.
class Wire final : public quillpost::ConnectionLayer {
public:
    explicit Wire(SSL* server) : server_(server) {}

    bool Write(std::string_view bytes, size_t& written) override {
        BIO_write(SSL_get_rbio(server_), bytes.data(), static_cast<int>(bytes.size()));
        written = bytes.size();
        if (!SSL_is_init_finished(server_)) SSL_do_handshake(server_);
        Drain();
        return true;
    }
    Wait AwaitReadable(int) override { return toClient_.empty() ? Wait::kFailed : Wait::kReady; }
    int64_t Read(char* buffer, size_t capacity) override {
        const size_t count = std::min(capacity, toClient_.size());
        std::memcpy(buffer, toClient_.data(), count);
        toClient_.erase(0, count);
        return static_cast<int64_t>(count);
    }

    void Drain() {
        char buffer[4096];
        for (int got; (got = BIO_read(SSL_get_wbio(server_), buffer, sizeof buffer)) > 0;) toClient_.append(buffer, got);
    }
    void Inject(const uint8_t* bytes, size_t size) { toClient_.append(reinterpret_cast<const char*>(bytes), size); }

private:
    SSL* server_;
    std::string toClient_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("SSL_CERT_FILE", "/dev/null", 1);  // no trust store to load for every input
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 100000) return 0;
    SSL* server = SSL_new(ServerContext());
    SSL_set_bio(server, BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
    SSL_set_accept_state(server);
    Wire wire(server);
    quillpost::TlsChannel channel("localhost", "", 0, wire);
    if (channel.AcquireCredentials() != 0 || channel.Handshake() != 0) __builtin_trap();

    const bool applicationData = (data[0] & 1) != 0;
    std::string sent;
    if (applicationData) {
        // Record sizes from the data itself: each byte of the rest both is data and sets the next cut.
        for (size_t at = 1; at < size;) {
            const size_t piece = std::min<size_t>(size - at, 1 + data[at] * 64);
            SSL_write(server, data + at, static_cast<int>(piece));
            sent.append(reinterpret_cast<const char*>(data + at), piece);
            at += piece;
        }
        SSL_shutdown(server);
        wire.Drain();
    } else {
        wire.Inject(data + 1, size - 1);
    }

    std::string received;
    char buffer[2048];
    for (int reads = 0; reads < 10000; ++reads) {
        const int64_t got = channel.Read(buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<size_t>(got));
    }
    if (applicationData && received != sent) __builtin_trap();
    SSL_free(server);
    return 0;
}
