// The engine's life and shared plumbing: destruction, the stop flag, the log, the TLS switches.
#include "smtp/smtp_engine.h"

#include "platform/system/log_file.h"
#include "smtp/session_wait.h"
#include "smtp/tls_channel.h"

namespace quillpost {

CSmtp::CSmtp() = default;

CSmtp::~CSmtp() {
    DisableSsl();
    CloseSocket(socket);
}

bool CSmtp::Stopped() const noexcept { return StopRequested(terminateFlag); }

void CSmtp::Log(std::string_view text) const { WriteLogText(logPath, text); }

bool CSmtp::EnableSsl() {
    DisableSsl();
    sslEnabled = 1;
    if (port == 25 || port == 587) {
        startTls = 1;
    } else {
        port = 465;
        startTls = 0;
    }
    return true;
}

// A kept connection whose TLS session goes is closed with it: the next command must not leave in
// plain text on a connection that was encrypted.
void CSmtp::DisableSsl() {
    if (tlsActive == 1) CloseSocket(socket);
    DropTlsLayer();
    sslEnabled = 0;
}

void CSmtp::DropTlsLayer() {
    tlsChannel.reset();
    tlsActive = 0;
}

}  // namespace quillpost
