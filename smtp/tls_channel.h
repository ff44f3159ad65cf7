// The TLS channel of one connection: an OpenSSL client session over memory BIOs, whose records
// travel through the layer beneath (the engine's socket), so that the engine's time-out, stop flag
// and socket calls apply under TLS exactly as without it. It shakes hands, checks the server
// certificate through server_certificate.h, and encrypts and decrypts application data. It knows
// nothing of SMTP; STARTTLS belongs to the engine.
#pragma once

#include "smtp/connection_layer.h"
#include "smtp/dane.h"
#include "smtp/tls_client_context.h"

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quillpost {

class TlsChannel final : public ConnectionLayer {
public:
    // waitSeconds bounds each wait of the handshake and of a receive for the server's bytes.
    TlsChannel(std::string serverName, std::string logPath, uint32_t waitSeconds, ConnectionLayer& lower);
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;
    ~TlsChannel() override;

    // The client context (tls_client_context.h). 0, or the library's error code.
    uint32_t AcquireCredentials();
    // Checks the certificate against these TLSA records instead of the trust store (before Handshake).
    void UseDane(std::vector<TlsaRecord> records) { dane_ = std::move(records); }
    // 0 once the session stands, otherwise a non-zero status. Bytes the server sent beyond the
    // end of the handshake stay buffered for Read.
    uint32_t Handshake();
    // 0 when the certificate is accepted for serverName, otherwise the reason's code.
    uint32_t VerifyServerCertificate() const;
    // Protocol, cipher and the server certificate's subject, issuer, names and validity.
    std::string Summary() const;

    // Application data out: encrypted a record at a time and written to the layer beneath.
    bool Write(std::string_view bytes, size_t& written) override;
    // kReady at once while decrypted or received bytes are waiting here.
    Wait AwaitReadable(int milliseconds) override;
    // Decrypts what has come in, receiving more while no application data has arrived: 0 when
    // the server closed the session or nothing came within the wait, -1 on a failure.
    int64_t Read(char* buffer, size_t capacity) override;

    bool HasPendingData() const;
    // After a failed handshake: the protocol the server answered with ("TLS 1.0") when it is older
    // than kLeastTlsVersion, "a version older than TLS 1.2" when it refused the client's versions;
    // empty otherwise.
    std::string OutdatedServerVersion() const;
    // Appends text to the channel's log file (nothing when it has none).
    void Log(std::string_view text) const;

private:
    struct SslFree {
        void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
    };

    // Hands what the session wrote to the layer beneath.
    bool Flush();
    // One receive from the layer beneath into the session, after waiting up to waitSeconds;
    // receivedInStep counts the bytes of one handshake or read and fails it past its ceiling.
    enum class Fill { kFilled, kTimedOut, kFailed };
    Fill Receive(size_t& receivedInStep);
    void LogLibraryErrors();
    static int OnClientCertificateRequest(SSL* ssl, X509** certificate, EVP_PKEY** key);
    static void OnMessage(int writing, int version, int contentType, const void* bytes, size_t length, SSL* ssl,
                          void* self);

    bool PrepareDane();

    const std::string serverName_;
    std::vector<TlsaRecord> dane_;
    const std::string logPath_;
    const uint32_t waitSeconds_;
    ConnectionLayer& lower_;
    SharedClientContext context_;
    std::unique_ptr<SSL, SslFree> session_;
    BIO* incoming_ = nullptr;  // owned by the session
    BIO* outgoing_ = nullptr;  // owned by the session
    // What the handshake saw of the server's protocol version, for OutdatedServerVersion.
    int serverVersion_ = 0;
    bool versionRefused_ = false;
};

}  // namespace quillpost
