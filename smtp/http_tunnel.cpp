// HTTP CONNECT tunnels, with Basic or NTLM proxy authentication. A proxy that closes after its 407
// (or whose body cannot be skipped safely) is connected to again for the authenticated request;
// NTLM's two round trips need one connection, so a proxy that closes between them fails.
#include "compose/base64.h"
#include "compose/header_field.h"
#include "platform/system/error_text.h"
#include "platform/text/format_text.h"
#include "platform/text/text_util.h"
#include "smtp/proxy_readers.h"
#include "smtp/proxy_tunnel.h"
#include "smtp/security_step.h"
#include "smtp/smtp_engine.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace quillpost {
namespace {

// The authority form of RFC 9110: an IPv6 literal goes in brackets, or its colons would run into
// the port's.
std::string BaseRequest(const std::string& host, int32_t port) {
    const std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return FormatText("CONNECT %s:%d HTTP/1.1\r\n", name.c_str(), port) + "User-Agent: QuillpostObj Client\r\n" +
           FormatText("Host: %s:%d\r\n", name.c_str(), port) + "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\n";
}

// authorization is either empty or a whole header line with its line end; the "\r\n" added here
// closes the header block.
bool SendRequest(CSmtp& engine, const std::string& base, const std::string& authorization) {
    std::string request = base + authorization + "\r\n";
    const bool sent = engine.SendAll(request.data(), request.size());
    // The request may hold credentials, so this copy is wiped whether or not it was sent. The wipe
    // comes before the failure report but leaves errno alone, so the code reported is still that
    // of the send.
    std::fill(request.begin(), request.end(), '\0');
    if (sent) return true;
    ProxyFail(engine, FormatText("PROXY_SOCKET_ERROR: %u\r\n", WinErrorFromErrno(errno)));
    return false;
}

bool Refused(CSmtp& engine, const HttpResponse& response) {
    ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d %s\r\n", response.status, response.headers.c_str()));
    return false;
}

// Every Proxy-Authenticate value, each followed by a space, upper-cased.
std::string OfferedSchemes(const std::string& headers) {
    // For the two headers "Basic realm=x" and "NTLM" the result is "BASIC REALM=X NTLM ". The
    // space after the last value lets HttpTunnel find a bare "NTLM" by searching for "NTLM ".
    std::string offered;
    for (int n = 0;; ++n) {
        const HeaderField field = GetHeaderField(headers, "Proxy-Authenticate", n);
        if (!field.found) break;
        offered += field.value + " ";
    }
    // The lambda takes unsigned char because toupper is undefined for negative values, which a
    // header byte above 127 would be where char is signed.
    std::transform(offered.begin(), offered.end(), offered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return offered;
}

// Replaces the engine's socket connection with a new one to the same proxy. The local address is
// set before connecting because it takes part in opening the connection; on failure the caller
// must stop, as there is no connection left to send on.
bool Reconnect(CSmtp& engine) {
    CSmtp::CloseSocket(engine.socket);
    engine.socket.bindAddress = engine.localIp;
    if (CSmtp::OpenConnection(engine.socket, engine.proxyServer, engine.proxyPort, engine.timeoutMs / 1000)) return true;
    // Recorded without a log line: the connection attempt has logged its own failure.
    engine.lastError = FormatText("RPOXY_SOCKET_ERROR: %u\r\n", WinErrorFromErrno(errno));
    return false;
}

bool BasicLogin(CSmtp& engine, const std::string& base) {
    std::string secret = engine.proxyUser + ":" + engine.proxyPassword;
    std::string authorization = "Proxy-Authorization: Basic " + EncodeBase64(secret) + "\r\n";
    std::fill(secret.begin(), secret.end(), '\0');
    // The outcome is kept in a variable so that the encoded credentials are wiped on both paths
    // before the function returns.
    const bool sent = SendRequest(engine, base, authorization);
    std::fill(authorization.begin(), authorization.end(), '\0');
    if (!sent) return false;
    HttpResponse response;
    if (!ReadHttpResponse(engine, response, true)) return false;
    return response.status == 200 || Refused(engine, response);
}

bool NtlmFailed(CSmtp& engine, const char* step) {
    ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: 407 NTLM authentication with the proxy failed: %s\r\n", step));
    return false;
}

// The challenge of a 407: the first Proxy-Authenticate value without its "NTLM" word.
std::optional<std::string> NtlmChallenge(const HttpResponse& response) {
    // Any status from 400 to 499 may carry the challenge, the same range that HttpTunnel accepts
    // for starting a login.
    if (response.status < 400 || response.status > 499) return std::nullopt;
    const HeaderField field = GetHeaderField(response.headers, "Proxy-Authenticate");
    if (!field.found) return std::nullopt;
    std::string_view value = field.value;
    if (StartsWithIgnoreCase(value, "NTLM")) value.remove_prefix(4);
    return DecodeBase64(TrimView(value, " \t\r\n"));
}

// Two round trips on one connection: the first token draws the proxy's challenge, the second
// answers it. The state object links the two steps, so both must be given the same one, in this
// order.
bool NtlmLogin(CSmtp& engine, const std::string& base) {
    if (!QuerySecurityPackage("NTLM")) return NtlmFailed(engine, "no NTLM package");
    const SecurityIdentity identity = SplitIdentity(engine.proxyUser, engine.proxyPassword);
    SecurityState state;
    const std::optional<SecurityToken> negotiate = SecurityStep(state, &identity, std::nullopt, "NTLM");
    if (!negotiate) return NtlmFailed(engine, "the first step");
    if (!SendRequest(engine, base, "Proxy-Authorization: NTLM " + EncodeBase64(negotiate->bytes) + "\r\n")) return false;
    HttpResponse response;
    if (!ReadHttpResponse(engine, response, true)) return false;
    const std::optional<std::string> challenge = NtlmChallenge(response);
    if (!challenge) return Refused(engine, response);
    // Tested before the answer is computed: the challenge belongs to this connection, so
    // reconnecting as HttpTunnel does before a login would make it worthless.
    if (!response.reusable) return NtlmFailed(engine, "the proxy closed the connection after its challenge");
    const std::optional<SecurityToken> authenticate = SecurityStep(state, &identity, *challenge, "NTLM");
    if (!authenticate) return NtlmFailed(engine, "the proxy's challenge cannot be answered");
    if (!SendRequest(engine, base, "Proxy-Authorization: NTLM " + EncodeBase64(authenticate->bytes) + "\r\n")) return false;
    if (!ReadHttpResponse(engine, response, true)) return false;
    return response.status == 200 || Refused(engine, response);
}

}  // namespace

bool HttpTunnel(CSmtp& engine, const std::string& host, int32_t port) {
    const std::string base = BaseRequest(host, port);
    if (!SendRequest(engine, base, {})) return false;
    HttpResponse response;
    if (!ReadHttpResponse(engine, response, true)) return false;
    if (response.status == 200) return true;
    const bool credentials = !engine.proxyUser.empty() && !engine.proxyPassword.empty();
    // Without both a user and a password, or with a status outside 400 to 499, a login cannot
    // help, so the first answer is final.
    if (!credentials || response.status < 400 || response.status > 499) return Refused(engine, response);

    const std::string offered = OfferedSchemes(response.headers);
    if (offered.empty()) return Refused(engine, response);
    // Done before a scheme is chosen, so either login starts on a usable connection. The base
    // request stays valid because it names the target host, not the connection.
    if (!response.reusable && !Reconnect(engine)) return false;
    // Basic wins when both schemes are offered, and its result is final: a refused Basic login is
    // not followed by an NTLM attempt.
    if (offered.find("BASIC ") != std::string::npos) return BasicLogin(engine, base);
    if (offered.find("NTLM ") != std::string::npos) return NtlmLogin(engine, base);
    return Refused(engine, response);
}

}  // namespace quillpost
