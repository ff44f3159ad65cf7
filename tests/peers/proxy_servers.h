// Real proxies for the tunnel tests, each on 127.0.0.1 with a port and a config folder of its own,
// allowed to connect only to loopback targets:
//   microsocks  SOCKS5, optionally with a user and password;
//   danted      SOCKS4 and SOCKS5, optionally with user/password checked against a private
//               passwd/shadow pair bind-mounted in its own mount namespace (needs root);
//   tinyproxy   HTTP CONNECT, optionally with Basic authentication;
//   squid       HTTP CONNECT open, with Basic (basic_ncsa_auth) or with NTLM (ntlm_fake_auth).
#pragma once

#include "tests/peers/peer_process.h"
#include "tests/test_support.h"

#include <memory>
#include <string>

namespace quillpost::test {

struct ProxyCredentials {
    std::string user;
    std::string password;
    bool empty() const { return user.empty(); }
};

class ProxyServer {
public:
    int port() const { return port_; }

protected:
    ProxyServer() = default;
    // Writes the config for a port and gives the command line; tried on a few free ports.
    template <typename ArgvForPort>
    void Start(ArgvForPort argvForPort);

    TempDir dir_;

private:
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

class Microsocks : public ProxyServer {
public:
    explicit Microsocks(const ProxyCredentials& login = {});
};

class Danted : public ProxyServer {
public:
    explicit Danted(const ProxyCredentials& login = {});
};

class Tinyproxy : public ProxyServer {
public:
    explicit Tinyproxy(const ProxyCredentials& login = {});
};

class Squid : public ProxyServer {
public:
    enum class Auth { kNone, kBasic, kNtlm };
    explicit Squid(Auth auth, const ProxyCredentials& login = {});
    // The access log, where squid names the user of each request.
    std::string AccessLog() const;
};

// Whether this process may run danted's private mount namespace.
bool CanRunPrivateMounts();

}  // namespace quillpost::test
