// Fuzzes the proxy tunnels with a hostile proxy: the first byte picks the protocol (SOCKS4, SOCKS5,
// HTTP CONNECT) and whether credentials are set; the rest is everything the proxy sends before it
// closes. Whatever the bytes, a tunnel ends with success or with an error text, never a crash.
#include "smtp/proxy_tunnel.h"
#include "smtp/smtp_engine.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 60000) return 0;
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    const int proxy = ends[1];
    if (write(proxy, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) __builtin_trap();
    shutdown(proxy, SHUT_WR);

    quillpost::CSmtp engine;
    engine.socket.handle.Reset(ends[0]);
    engine.timeoutMs = 0;
    engine.proxyProtocol = data[0] % 3;
    // A reconnect goes to a closed loopback port and fails at once.
    engine.proxyServer = "127.0.0.1";
    engine.proxyPort = 1;
    if (data[0] & 0x04) {
        engine.proxyUser = "alice";
        engine.proxyPassword = "s3cret";
    }
    const bool opened = quillpost::OpenTunnel(engine, "127.0.0.1", 25);
    if (!opened && engine.lastError.empty()) __builtin_trap();
    close(proxy);
    return 0;
}
