// The TLS setup of a connection, which ConnectServer runs once the TCP connection (and any proxy
// tunnel) stands: TLS from the first byte, or after the greeting, EHLO and STARTTLS (with
// kOpportunisticTlsFlag only when the server offers it). Once the channel stands it becomes the
// connection's top layer, through which every command, reply and piece of message text passes.
#include "platform/text/format_text.h"
#include "smtp/smtp_engine.h"
#include "smtp/tls_channel.h"

namespace quillpost {

ConnectionLayer* CSmtp::Channel() {
    if (tlsActive != 1) return &socketLayer_;
    return tlsChannel.get();
}

bool CSmtp::SetupTls(const std::string& entry) {
    tlsActive = 0;
    if (sslEnabled == 0) return true;
    tlsChannel.reset();
    Log("[SSL]start to initialize security library\r\n");
    tlsChannel = std::make_unique<TlsChannel>(currentHost, logPath, timeoutMs / 1000, socketLayer_);
    if (daneRecords && !daneRecords->empty()) tlsChannel->UseDane(*daneRecords);
    Log("[SSL]start to create client credentials\r\n");
    if (tlsChannel->AcquireCredentials() != 0) {
        lastError = "create client credentials failed";
        return false;
    }

    if (startTls == 0) {
        Log("[SSL]start to enable direct SSL\r\n");
    } else {
        Log("[SSL]start to enable STARTTLS\r\n");
        if (!ReadGreeting(entry) || !SayHello()) return false;
        if (!serverStartTls_ && daneRecords) {
            lastError = "the exchanger publishes DANE TLSA records but offers no STARTTLS\r\n";
            return false;
        }
        if (!serverStartTls_ && (specialFlags & kOpportunisticTlsFlag) != 0) {
            // The session goes on in plain text, where Authenticate keeps every reusable secret back.
            Log("[SSL]the server offers no STARTTLS: going on without TLS\r\n");
            tlsChannel.reset();
            return true;
        }
        lastError = "socket error";
        std::string reply;
        if (!SendAndRead("STARTTLS\r\n", reply)) return false;
        lastError = "Server says: " + reply;
        // A refusal ends the setup: the session never goes on in plain text.
        if (!reply.starts_with("220")) return false;
        // The server has nothing to say until the client's first handshake message; anything that
        // came with or after its 220 was not protected and would pass for a later reply.
        const size_t lineEnd = reply.find("\r\n");
        const size_t withReply = lineEnd == std::string::npos ? 0 : reply.size() - (lineEnd + 2);
        const size_t injected = withReply + socketLayer_.DiscardArrived();
        if (injected > 0) Log(FormatText("[SSL]discarded %zu bytes sent before the handshake\r\n", injected));
    }
    Log("[SSL]client handshake\r\n");
    if (tlsChannel->Handshake() != 0) {
        lastError = "client handshake failed";
        Log("[SSL]client handshake failed\r\n");
        if (const std::string version = tlsChannel->OutdatedServerVersion(); !version.empty()) {
            lastError += ": the server offers only " + version + ", and this client speaks TLS 1.2 or newer";
            Log("[SSL]" + lastError + "\r\n");
        }
        return false;
    }

    Log("[SSL]session: " + tlsChannel->Summary() + "\r\n");
    Log("[SSL]verify server certificate\r\n");
    if (daneRecords && daneRecords->empty()) {
        // TLSA records that are all unusable still make TLS mandatory, without authentication.
        Log("[SSL]DANE: no usable TLSA record, the certificate is not checked\r\n");
    } else if (const uint32_t status = tlsChannel->VerifyServerCertificate(); status != 0) {
        const std::string text = FormatText("[SSL]server certificate error: 0x%08x\r\n", status);
        Log(text);
        lastError = text;
        if (daneRecords) {
            lastError += "DANE: the certificate matches none of the exchanger's TLSA records\r\n";
            return false;
        }
        if (ignoreCertError != 1) return false;
        Log("[SSL]ignore server certificate error, continue\r\n");
    }
    tlsActive = 1;
    Log("[SSL]SSL channel established\r\n");
    return true;
}

}  // namespace quillpost
