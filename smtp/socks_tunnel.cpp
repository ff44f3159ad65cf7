// SOCKS4 and SOCKS5 (RFC 1928, with RFC 1929 user name and password) tunnels. Replies are read by
// their fixed sizes, so the first byte of the SMTP greeting that follows is never consumed.
#include "platform/system/error_text.h"
#include "platform/text/format_text.h"
#include "smtp/address_lookup.h"
#include "smtp/proxy_readers.h"
#include "smtp/proxy_tunnel.h"
#include "smtp/smtp_engine.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace quillpost {
namespace {

// Both tunnels ask the proxy, over the engine's open connection, to connect on to a host and port,
// and return true only once the whole reply saying so has been read. The SOCKS4 path resolves the
// host to IPv4 first, then makes one request and reads one reply. The SOCKS5 path settles a login
// method, logs in if the proxy picks that, and only then names the target. Each step depends on
// the bytes of the one before having been consumed, so the first failure ends the tunnel with
// false.
constexpr uint32_t kHostNotFound = 11001;
constexpr unsigned char kNoAuthentication = 0;
constexpr unsigned char kUserPassword = 2;
constexpr unsigned char kNoAcceptableMethod = 0xFF;

// Reads errno straight after the failed send, before another call can change it. Callers need only
// return false, since the failure has already been passed to ProxyFail.
bool SendRequest(CSmtp& engine, const std::string& request) {
    if (engine.SendAll(request.data(), request.size())) return true;
    ProxyFail(engine, FormatText("PROXY_SOCKET_ERROR: %u\r\n", WinErrorFromErrno(errno)));
    return false;
}

// Puts the high byte first, whatever the host's byte order: port 587 is 0x024B and goes out as 02
// 4B.
void AppendPort(std::string& request, int32_t port) {
    request.push_back(static_cast<char>((port >> 8) & 0xFF));
    request.push_back(static_cast<char>(port & 0xFF));
}

const char* Socks4Text(unsigned char code) {
    switch (code) {
        case 91: return "Request rejected or failed.";
        case 92: return "Request rejected becasue SOCKS server cannot connect to identd on the client.";
        case 93: return "Request rejected because the client program and identd report different user-ids.";
        default: return "Unknown error with socks4 proxy server.";
    }
}

const char* Socks5Text(unsigned char code) {
    switch (code) {
        case 1: return "General SOCKS server failure.";
        case 2: return "Connection not allowed by ruleset.";
        case 3: return "Network unreachable.";
        case 4: return "Host unreachable.";
        case 5: return "Connection refused.";
        case 6: return "TTL expired.";
        case 7: return "Command not supported.";
        case 8: return "Address type not supported.";
        default: return "Unknown error with socks5 proxy server.";
    }
}

// SOCKS4 carries only an IPv4 address, so the client resolves the name itself.
bool ResolveIpv4(CSmtp& engine, const std::string& host, int32_t port, in_addr& address) {
    // The lookup asks for any family and the loop takes the first IPv4 entry. A host with only
    // IPv6 addresses therefore resolves without error but still ends as kHostNotFound.
    AddrInfoList list;
    const int status = ResolveStream(host.c_str(), std::to_string(port).c_str(), AF_UNSPEC, list);
    if (status != 0) {
        ProxyFail(engine, FormatText("PROXY_SOCKET_ERROR: %u\r\n", WinErrorFromGai(status)));
        return false;
    }
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET) continue;
        address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr;
        return true;
    }
    ProxyFail(engine, FormatText("PROXY_SOCKET_ERROR: %u\r\n", kHostNotFound));
    return false;
}

bool Socks5Login(CSmtp& engine) {
    // Each length travels in a single byte, so 256 would be sent as 0 and shift everything after
    // it. The check comes before any of the login is built or sent.
    if (engine.proxyUser.size() > 255 || engine.proxyPassword.size() > 255) {
        ProxyFail(engine, "PROXY_SERVER_ERROR: 2 The proxy user name or password is longer than 255 bytes.\r\n");
        return false;
    }
    // Version 1, then each field behind its length: user "bob" with password "pw" gives 01 03 b o
    // b 02 p w, eight bytes.
    std::string login(1, '\x01');
    login.push_back(static_cast<char>(engine.proxyUser.size()));
    login += engine.proxyUser;
    login.push_back(static_cast<char>(engine.proxyPassword.size()));
    login += engine.proxyPassword;
    const bool sent = SendRequest(engine, login);
    std::fill(login.begin(), login.end(), '\0');
    if (!sent) return false;
    std::array<char, 2> reply{};
    if (!ReadExact(engine, reply.data(), reply.size())) return false;
    if (reply[1] != 0) {
        // The array holds plain char, so without the cast a status of 0xFF could print as -1
        // instead of 255.
        ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d Socks5 Proxy Bad Username/Password.\r\n",
                                     static_cast<unsigned char>(reply[1])));
        return false;
    }
    return true;
}

// The greeting and, when the proxy asks for it, the login.
bool Socks5Negotiate(CSmtp& engine) {
    // Both must be set: a user name without a password counts as no credentials, and only the
    // method without a login is offered.
    const bool credentials = !engine.proxyUser.empty() && !engine.proxyPassword.empty();
    // The second byte counts the methods that follow: 05 02 00 02 with credentials, 05 01 00
    // without.
    std::string greeting = {'\x05', static_cast<char>(credentials ? 2 : 1), static_cast<char>(kNoAuthentication)};
    if (credentials) greeting.push_back(static_cast<char>(kUserPassword));
    if (!SendRequest(engine, greeting)) return false;

    std::array<unsigned char, 2> reply{};
    if (!ReadExact(engine, reinterpret_cast<char*>(reply.data()), reply.size())) return false;
    if (reply[0] != 5) {
        ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d The proxy server does not speak socks5.\r\n", reply[0]));
        return false;
    }
    const unsigned char method = reply[1];
    if (method == kNoAcceptableMethod) {
        ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d None of the authentication method was accepted by "
                                     "socks5 proxy server.\r\n", method));
        return false;
    }
    if (method == kUserPassword) {
        // Without credentials this method was never offered, so there is nothing to log in with
        // and the proxy's choice is reported as a login being required.
        if (!credentials) {
            ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d User authentication is required.\r\n", method));
            return false;
        }
        return Socks5Login(engine);
    }
    if (method != kNoAuthentication) {
        ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d The socks5 proxy server chose an authentication "
                                     "method that was not offered.\r\n", method));
        return false;
    }
    return true;
}

void AppendSocks5Address(std::string& request, const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        request.push_back('\x01');
        request.append(reinterpret_cast<const char*>(&v4), sizeof v4);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        request.push_back('\x04');
        request.append(reinterpret_cast<const char*>(&v6), sizeof v6);
    } else {
        request.push_back('\x03');
        request.push_back(static_cast<char>(host.size()));
        request += host;
    }
}

}  // namespace

bool Socks4Tunnel(CSmtp& engine, const std::string& host, int32_t port) {
    in_addr address{};
    if (!ResolveIpv4(engine, host, port, address)) return false;
    std::string request = {'\x04', '\x01'};
    AppendPort(request, port);
    request.append(reinterpret_cast<const char*>(&address), sizeof address);
    request += engine.proxyUser;
    // The zero byte ends the user name and is needed even when that is empty, which makes the
    // shortest request nine bytes.
    request.push_back('\0');
    if (!SendRequest(engine, request)) return false;

    std::array<unsigned char, 8> reply{};
    if (!ReadExact(engine, reinterpret_cast<char*>(reply.data()), reply.size())) return false;
    // 90 is the one code that means granted; Socks4Text words the others.
    if (reply[1] == 90) return true;
    ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d %s\r\n", reply[1], Socks4Text(reply[1])));
    return false;
}

bool Socks5Tunnel(CSmtp& engine, const std::string& host, int32_t port) {
    if (!Socks5Negotiate(engine)) return false;
    // Built from a list of characters, so the trailing zero is kept as a byte of the request.
    std::string request = {'\x05', '\x01', '\x00'};
    AppendSocks5Address(request, host);
    AppendPort(request, port);
    if (!SendRequest(engine, request)) return false;

    // Five bytes reach just past the address type in reply[3], to the first byte of the address,
    // which is enough to work out how much is left.
    std::array<unsigned char, 5> reply{};
    if (!ReadExact(engine, reinterpret_cast<char*>(reply.data()), reply.size())) return false;
    if (reply[0] != 5) {
        ProxyFail(engine, FormatText("PROXY_SERVER_ERROR: %d The proxy server does not speak socks5.\r\n", reply[0]));
        return false;
    }
    if (reply[1] != 0) {
        ProxyFail(engine, FormatText("RPOXY_SERVER_ERROR: %d %s\r\n", reply[1], Socks5Text(reply[1])));
        return false;
    }
    // The bound address: its first byte (or, for a name, its length byte) is already read.
    const size_t rest = reply[3] == 1 ? 5 : reply[3] == 4 ? 17 : static_cast<size_t>(reply[4]) + 2;
    // The longest remainder is a 255-byte name plus two port bytes, 257. An IPv4 reply leaves 3 +
    // 2 = 5 and an IPv6 one 15 + 2 = 17. The content is not used, but left unread it would be
    // taken for the start of the SMTP greeting.
    std::array<char, 257> bound{};
    return ReadExact(engine, bound.data(), rest);
}

}  // namespace quillpost
