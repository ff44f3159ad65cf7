// Proxy tunnels: once the TCP connection to the proxy stands, the proxy is asked for a tunnel to the
// SMTP server by SOCKS4, SOCKS5 or HTTP CONNECT. The exchange bypasses the SMTP hooks and the
// command log; every failure leaves its text in the engine's lastError (and, unless said otherwise,
// in the log). Afterwards the connection carries the session exactly as a direct one would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillpost {

class CSmtp;

// The tunnel to host:port through the proxy the engine is connected to; proxyProtocol picks the
// protocol (0 SOCKS4, 2 HTTP CONNECT, anything else SOCKS5).
bool OpenTunnel(CSmtp& engine, const std::string& host, int32_t port);

bool Socks4Tunnel(CSmtp& engine, const std::string& host, int32_t port);
bool Socks5Tunnel(CSmtp& engine, const std::string& host, int32_t port);
bool HttpTunnel(CSmtp& engine, const std::string& host, int32_t port);

// Records text as the engine's last error and writes it to the log.
void ProxyFail(CSmtp& engine, std::string text);

}  // namespace quillpost
