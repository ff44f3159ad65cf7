// The TLS channel over memory BIOs: the session reads the server's records from one BIO, which is
// filled from the layer beneath only when the session asks for more, and writes its own records
// into another, which is emptied to the layer beneath after every step. What the server sent
// beyond a handshake or a record simply stays in the incoming BIO, whatever its size, until the
// next read takes it.
#include "smtp/tls_channel.h"

#include "platform/system/log_file.h"
#include "platform/text/format_text.h"
#include "smtp/server_certificate.h"

#include <openssl/err.h>

#include <algorithm>

namespace quillpost {
namespace {

// The status of a handshake that the socket ended: a failed send or receive, or a closed connection.
constexpr uint32_t kTransportFailed = 0x80090304;
// The status of a handshake that the server left unanswered for the whole wait.
constexpr uint32_t kHandshakeTimedOut = 0x80090302;
// One TLS record's worth: the most plain text a record holds, and room for a whole record.
constexpr size_t kMaxRecordText = 16384;
constexpr size_t kIoBuffer = kMaxRecordText + 2048;
// What a server may send for one handshake, or for one read before application data comes, so that
// a server that keeps sending records without data can't hold the session for ever. Far above a
// long certificate chain or a few session tickets.
constexpr size_t kMaxBytesPerStep = 262144;

}  // namespace

TlsChannel::TlsChannel(std::string serverName, std::string logPath, uint32_t waitSeconds, ConnectionLayer& lower)
    : serverName_(std::move(serverName)), logPath_(std::move(logPath)), waitSeconds_(waitSeconds), lower_(lower) {}

TlsChannel::~TlsChannel() = default;

void TlsChannel::Log(std::string_view text) const { WriteLogText(logPath_, text); }

void TlsChannel::LogLibraryErrors() {
    char text[256];
    while (const unsigned long error = ERR_get_error()) {
        ERR_error_string_n(error, text, sizeof text);
        Log(FormatText("[SSL]%s\r\n", text));
    }
}

uint32_t TlsChannel::AcquireCredentials() {
    ERR_clear_error();
    uint32_t status = 0;
    context_ = ClientContextForTrustStore(&TlsChannel::OnClientCertificateRequest, status);
    if (!context_) {
        Log(FormatText("[SSL]unknown error 0x%08x\r\n", status));
        LogLibraryErrors();
        return status != 0 ? status : kTransportFailed;
    }
    ERR_clear_error();  // a store that could not be read is no failure of the credentials
    return 0;
}

// The handshake goes on without a client certificate; the server decides whether that is enough.
int TlsChannel::OnClientCertificateRequest(SSL* ssl, X509** /*certificate*/, EVP_PKEY** /*key*/) {
    static_cast<const TlsChannel*>(SSL_get_app_data(ssl))->Log("[SSL]warning: client certificate is required\r\n");
    return 0;
}

bool TlsChannel::Flush() {
    char buffer[kIoBuffer];
    while (BIO_ctrl_pending(outgoing_) > 0) {
        const int length = BIO_read(outgoing_, buffer, sizeof buffer);
        if (length <= 0) return false;
        size_t written = 0;
        if (!lower_.Write(std::string_view(buffer, static_cast<size_t>(length)), written)) return false;
    }
    return true;
}

TlsChannel::Fill TlsChannel::Receive(size_t& receivedInStep) {
    const Wait wait = AwaitReadableFor(lower_, waitSeconds_);
    if (wait == Wait::kTimedOut) return Fill::kTimedOut;
    if (wait != Wait::kReady) return Fill::kFailed;
    char buffer[kIoBuffer];
    const int64_t received = lower_.Read(buffer, sizeof buffer);
    if (received <= 0) return Fill::kFailed;
    receivedInStep += static_cast<size_t>(received);
    if (receivedInStep > kMaxBytesPerStep) {
        Log(FormatText("[SSL]more than %zu bytes from the server without progress\r\n", kMaxBytesPerStep));
        return Fill::kFailed;
    }
    return BIO_write(incoming_, buffer, static_cast<int>(received)) == received ? Fill::kFilled : Fill::kFailed;
}

uint32_t TlsChannel::Handshake() {
    if (!context_) return kTransportFailed;
    ERR_clear_error();
    session_.reset(SSL_new(context_.get()));
    incoming_ = session_ ? BIO_new(BIO_s_mem()) : nullptr;
    outgoing_ = incoming_ ? BIO_new(BIO_s_mem()) : nullptr;
    if (outgoing_ == nullptr) {
        BIO_free(incoming_);
        incoming_ = nullptr;
        session_.reset();
        LogLibraryErrors();
        return kTransportFailed;
    }
    SSL_set_bio(session_.get(), incoming_, outgoing_);
    SSL_set_app_data(session_.get(), this);
    SSL_set_connect_state(session_.get());
    serverVersion_ = 0;
    versionRefused_ = false;
    SSL_set_msg_callback(session_.get(), &TlsChannel::OnMessage);
    SSL_set_msg_callback_arg(session_.get(), this);
    if (!PrepareServerCheck(session_.get(), serverName_) || !PrepareDane()) {
        LogLibraryErrors();
        return kTransportFailed;
    }

    size_t received = 0;
    for (;;) {
        const int result = SSL_do_handshake(session_.get());
        if (!Flush()) return kTransportFailed;
        if (result == 1) {
            if (const size_t extra = BIO_ctrl_pending(incoming_); extra > 0)
                Log(FormatText("[SSL]Extra data found in client handshake: %d\r\n", static_cast<int>(extra)));
            return 0;
        }
        if (SSL_get_error(session_.get(), result) != SSL_ERROR_WANT_READ) {
            const uint32_t status = static_cast<uint32_t>(ERR_peek_last_error());
            LogLibraryErrors();
            return status != 0 ? status : kTransportFailed;
        }
        switch (Receive(received)) {
            case Fill::kFilled: break;
            case Fill::kTimedOut: return kHandshakeTimedOut;
            case Fill::kFailed: return kTransportFailed;
        }
    }
}

// A handshake refused for its version fails before the session records what the server spoke. A
// server that knows no newer version answers with a hello of its own version (type, length, then
// the version), which the client refuses; one that reads the client's list of versions refuses with
// a protocol_version alert, which says only that no version was common.
void TlsChannel::OnMessage(int writing, int /*version*/, int contentType, const void* bytes, size_t length,
                           SSL* /*ssl*/, void* self) {
    if (writing != 0) return;
    auto& channel = *static_cast<TlsChannel*>(self);
    const auto* message = static_cast<const unsigned char*>(bytes);
    if (contentType == SSL3_RT_HANDSHAKE && length >= 6 && message[0] == SSL3_MT_SERVER_HELLO)
        channel.serverVersion_ = (message[4] << 8) | message[5];
    else if (contentType == SSL3_RT_ALERT && length >= 2 && message[1] == SSL_AD_PROTOCOL_VERSION)
        channel.versionRefused_ = true;
}

std::string TlsChannel::OutdatedServerVersion() const {
    switch (serverVersion_) {
        case SSL3_VERSION: return "SSL 3.0";
        case TLS1_VERSION: return "TLS 1.0";
        case TLS1_1_VERSION: return "TLS 1.1";
        default: return versionRefused_ ? "a version older than TLS 1.2" : "";
    }
}

// DANE-EE(3) matches the server's own key or certificate and ignores its names (RFC 7672 3.1.1);
// DANE-TA(2) still checks the name the exchanger goes by.
bool TlsChannel::PrepareDane() {
    if (dane_.empty()) return true;
    if (SSL_dane_enable(session_.get(), serverName_.c_str()) <= 0) return false;
    SSL_dane_set_flags(session_.get(), DANE_FLAG_NO_DANE_EE_NAMECHECKS);
    bool added = false;
    for (const TlsaRecord& record : dane_) {
        added |= SSL_dane_tlsa_add(session_.get(), record.usage, record.selector, record.matching,
                                   reinterpret_cast<const unsigned char*>(record.data.data()), record.data.size()) > 0;
    }
    return added;
}

std::string TlsChannel::Summary() const { return session_ ? SessionSummary(session_.get()) : std::string(); }

uint32_t TlsChannel::VerifyServerCertificate() const {
    if (!session_) return kNoServerIdentity;
    return ServerCertificateVerdict(session_.get(), serverName_);
}

bool TlsChannel::Write(std::string_view bytes, size_t& written) {
    written = 0;
    if (!session_) return false;
    while (written < bytes.size()) {
        const size_t piece = std::min(bytes.size() - written, kMaxRecordText);
        size_t accepted = 0;
        if (SSL_write_ex(session_.get(), bytes.data() + written, piece, &accepted) != 1) {
            LogLibraryErrors();
            return false;
        }
        if (!Flush()) return false;
        written += accepted;
    }
    return true;
}

bool TlsChannel::HasPendingData() const {
    return session_ && (SSL_pending(session_.get()) > 0 || BIO_ctrl_pending(incoming_) > 0);
}

ConnectionLayer::Wait TlsChannel::AwaitReadable(int milliseconds) {
    return HasPendingData() ? Wait::kReady : lower_.AwaitReadable(milliseconds);
}

// Records without application data (session tickets, key updates) are taken in and the read goes
// on: only data, the server's closing alert, a failure or the end of the wait ends it.
int64_t TlsChannel::Read(char* buffer, size_t capacity) {
    if (!session_) return -1;
    size_t received = 0;
    for (;;) {
        size_t got = 0;
        const int result = SSL_read_ex(session_.get(), buffer, capacity, &got);
        if (!Flush()) return -1;
        if (result == 1) return static_cast<int64_t>(got);
        const int error = SSL_get_error(session_.get(), result);
        if (error == SSL_ERROR_ZERO_RETURN) return 0;
        if (error != SSL_ERROR_WANT_READ) {
            Log(FormatText("[SSL]Error 0x%08x returned by DecryptMessage, Data size %d\r\n",
                           static_cast<uint32_t>(ERR_peek_last_error()),
                           static_cast<int>(BIO_ctrl_pending(incoming_))));
            LogLibraryErrors();
            return -1;
        }
        switch (Receive(received)) {
            case Fill::kFilled: break;
            case Fill::kTimedOut: return 0;
            case Fill::kFailed: return -1;
        }
    }
}

}  // namespace quillpost
