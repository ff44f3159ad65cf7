// Where the TLS channel joins the engine: the TLS setup of a connection and the channel's send and
// receive. This build has no TLS channel: a session that asks for TLS fails its setup with a clear
// text, and no channel object is ever made.
#include "smtp/smtp_engine.h"

namespace quillpost {

class TlsChannel {};

void TlsChannelDeleter::operator()(TlsChannel* channel) const noexcept { delete channel; }

bool CSmtp::SetupTls(const std::string& /*entry*/) {
    if (sslEnabled == 0) return true;
    tlsActive = 0;
    lastError = "TLS is not available in this build\r\n";
    return false;
}

bool CSmtp::TlsSend(std::string_view /*bytes*/) { return false; }

bool CSmtp::TlsHasPendingData() const { return false; }

int64_t CSmtp::TlsReceive(char* /*buffer*/, size_t /*capacity*/) { return -1; }

}  // namespace quillpost
