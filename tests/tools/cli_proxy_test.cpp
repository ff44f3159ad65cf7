// `quillpost send --proxy` through real proxies (microsocks, tinyproxy) to the aiosmtpd peer, and
// the proxy option's usage errors.
#include "tests/peers/proxy_servers.h"
#include "tests/peers/smtp_server.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Sends one small message through a proxy to the local SMTP server and checks how proxy failures
// are reported. SendThrough fixes everything but the proxy URL, which names at most the user; the
// password travels in QUILLPOST_PROXY_PASSWORD. Runs that reach a proxy end with 0 or 1, while a
// malformed proxy option ends with 2.
std::vector<std::string> SendThrough(const SmtpServer& server, const std::string& proxy) {
    return {"send", "--server", "127.0.0.1:" + std::to_string(server.port()), "--from", "a@quillpost.test",
            "--to", "b@example.test", "--subject", "proxied", "--body", "hello", "--proxy", proxy};
}

TEST(CliProxy, SendsThroughSocks5AndHttpProxies) {
    const ProxyCredentials alice{"alice", "s3cret"};
    Microsocks socks(alice);
    Tinyproxy http;
    SmtpServer server;
    // The SOCKS5 proxy demands a login and the HTTP one is started without credentials, so both
    // kinds of URL are covered by one loop.
    for (const std::string& proxy : {"socks5://alice@127.0.0.1:" + std::to_string(socks.port()),
                                     "http://127.0.0.1:" + std::to_string(http.port()) + "/"}) {
        const CliResult run = RunCli(SendThrough(server, proxy), {{"QUILLPOST_PROXY_PASSWORD", "s3cret"}});
        EXPECT_EQ(run.exitCode, 0) << proxy << ": " << run.err;
    }
    // One server serves both runs, so two transactions mean that each proxy delivered its message.
    EXPECT_EQ(server.Transactions().size(), 2u);
}

TEST(CliProxy, RefusedProxyLoginReportsTheConnectStage) {
    Microsocks socks({"alice", "s3cret"});
    SmtpServer server;
    const CliResult run = RunCli(SendThrough(server, "socks5://alice@127.0.0.1:" + std::to_string(socks.port())),
                                 {{"QUILLPOST_PROXY_PASSWORD", "wrong"}});
    EXPECT_EQ(run.exitCode, 1);
    // A proxy's refusal counts as a failure to connect, hence stage 0 and not the authentication
    // stage of the mail server.
    EXPECT_THAT(run.err, HasSubstr("stage 0"));
    EXPECT_THAT(run.err, HasSubstr("Socks5 Proxy Bad Username/Password."));
    // The password given was "wrong", so this checks that the secret is not repeated in the error
    // text.
    EXPECT_THAT(run.err, Not(HasSubstr("wrong")));
    EXPECT_TRUE(server.Transactions().empty());
}

TEST(CliProxy, UsageErrors) {
    struct Case {
        std::string proxy;
        std::string named;
    };
    // Each URL breaks one rule: an unknown scheme, a password inside the URL, a SOCKS4 URL with an
    // unsuitable login, a port above 65535, and a missing host.
    for (const Case& c : {Case{"ftp://h:1", "socks4://"}, Case{"socks5://u:pw@h:1", "never from the command line"},
                          Case{"socks4://u@h:1", "SOCKS4"}, Case{"http://h:99999", "invalid port"},
                          Case{"socks5://", "no host"}}) {
        const CliResult run = RunCli({"send", "--from", "a@x.test", "--to", "b@y.test", "--proxy", c.proxy});
        EXPECT_EQ(run.exitCode, 2) << c.proxy;
        EXPECT_THAT(run.err, HasSubstr(c.named)) << c.proxy;
    }
}

}  // namespace
}  // namespace quillpost::test
