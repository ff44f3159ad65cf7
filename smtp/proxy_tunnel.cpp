// Where the proxy tunnel joins the engine: the target is checked, then the protocol the engine is
// set to asks the proxy for the tunnel.
#include "smtp/proxy_tunnel.h"

#include "platform/system/log_file.h"
#include "smtp/smtp_engine.h"

#include <algorithm>

namespace quillpost {
namespace {

constexpr size_t kMaxSocks5Name = 255;

// A host goes into a request line or a length-prefixed field: a control character or a space would
// let it add request lines of its own, and SOCKS5 has one byte for a name's length.
bool CheckTarget(CSmtp& engine, const std::string& host) {
    const bool unsafe = std::any_of(host.begin(), host.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; });
    if (host.empty() || unsafe) {
        ProxyFail(engine, "PROXY_TARGET_ERROR: the server name is empty or holds a space or control character\r\n");
        return false;
    }
    if (engine.proxyProtocol != 0 && engine.proxyProtocol != 2 && host.size() > kMaxSocks5Name) {
        ProxyFail(engine, "PROXY_TARGET_ERROR: the server name is longer than 255 bytes\r\n");
        return false;
    }
    return true;
}

}  // namespace

void ProxyFail(CSmtp& engine, std::string text) {
    WriteLogText(engine.logPath, text);
    engine.lastError = std::move(text);
}

bool OpenTunnel(CSmtp& engine, const std::string& host, int32_t port) {
    if (!CheckTarget(engine, host)) return false;
    switch (engine.proxyProtocol) {
        case 0:
            return Socks4Tunnel(engine, host, port);
        case 2:
            return HttpTunnel(engine, host, port);
        default:
            return Socks5Tunnel(engine, host, port);
    }
}

bool CSmtp::OpenProxyTunnel(const std::string& host, int32_t port) { return OpenTunnel(*this, host, port); }

}  // namespace quillpost
