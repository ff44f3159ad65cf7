// Connecting a session: the server list is tried entry by entry; each entry is resolved and
// connected (directly or through the proxy tunnel), then TLS is set up and the greeting read.
#include "compose/date_text.h"
#include "platform/text/text_util.h"
#include "platform/text/format_text.h"
#include "smtp/smtp_engine.h"
#include "smtp/tls_channel.h"

namespace quillpost {
namespace {

struct ServerEntry {
    std::string host;
    int32_t port;
};

// "host port": the host is the text before the last space; a port below 1, or none, means the default.
ServerEntry ParseEntry(const std::string& entry, int32_t defaultPort) {
    const size_t space = entry.rfind(' ');
    if (space == std::string::npos) return {entry, defaultPort};
    return {entry.substr(0, space), PositiveDecimal(entry.c_str() + space + 1).value_or(defaultPort)};
}

}  // namespace

bool CSmtp::ConnectServers() {
    const std::string list = serverList;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string entry = list.substr(start, end - start);
        start = end + 1;
        if (entry.empty()) continue;
        if (Stopped()) {
            lastError = "terminated!";
            return false;
        }
        Log("DATE: " + FormatRfc2822DateNow() + "\r\n");
        if (ConnectServer(entry)) return true;
        Log("connect failed\r\n");
    }
    return false;
}

bool CSmtp::ConnectServer(const std::string& entry) {
    currentHost = entry;
    CloseSocket(socket);
    DropTlsLayer();
    socket.bindAddress = localIp;
    const ServerEntry server = ParseEntry(entry, port);
    currentHost = server.host;

    if (proxyServer.empty()) {
        Log(FormatText("start to connect %s %d ...\r\n", server.host.c_str(), server.port));
        socket.errorText.clear();
        const bool connected =
            terminateFlag != nullptr && abortableConnect == 1
                ? OpenConnectionAbortable(socket, server.host, server.port, terminateFlag, timeoutMs / 1000)
                : OpenConnection(socket, server.host, server.port, timeoutMs / 1000);
        if (!connected) {
            lastError = "current server: " + entry + ";" + socket.errorText;
            return false;
        }
    } else {
        Log(FormatText("start to connect proxy %s %d ...\r\n", proxyServer.c_str(), proxyPort));
        socket.errorText.clear();
        if (!OpenConnection(socket, proxyServer, proxyPort, timeoutMs / 1000)) {
            lastError = "Proxy Server: " + proxyServer + ";" + socket.errorText;
            return false;
        }
        if (!OpenProxyTunnel(currentHost, server.port)) return false;
    }

    if (!SetupTls(entry)) return false;
    // With STARTTLS the TLS setup has read the greeting and greeted the server itself.
    if (sslEnabled == 1 && startTls == 1) return true;
    return ReadGreeting(entry);
}

}  // namespace quillpost
