// Sessions through real proxies (microsocks, danted, tinyproxy, squid) to a real SMTP server: what
// arrives, and what the engine reports when a proxy refuses. The scripted proxy covers only the
// replies no real proxy gives on purpose.
#include "smtp/smtp_engine.h"
#include "tests/peers/proxy_servers.h"
#include "tests/peers/scripted_peer.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/platform/scoped_env.h"
#include "tests/smtp/engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// These numbers go straight into CSmtp::proxyProtocol through UseProxy, so they have to stay equal
// to the engine's own protocol codes.
constexpr int32_t kSocks4 = 0;
constexpr int32_t kSocks5 = 1;
constexpr int32_t kHttp = 2;
const ProxyCredentials kAlice{"alice", "s3cret"};
// The text has no final line break and its last line starts with a dot. The received copy
// therefore shows both that one CRLF is added and that dot stuffing is undone on arrival.
constexpr const char* kMessage = "Subject: through the proxy\r\n\r\nbody line\r\n.leading dot";

// Writes all five proxy fields, so a call without a login also clears any earlier user and
// password. Call it before ConnectServers, which is where the tunnel is set up.
void UseProxy(CSmtp& smtp, int port, int32_t protocol, const ProxyCredentials& login = {}) {
    smtp.proxyServer = "127.0.0.1";
    smtp.proxyPort = port;
    smtp.proxyProtocol = protocol;
    smtp.proxyUser = login.user;
    smtp.proxyPassword = login.password;
}

// The && chain stops at the first step that fails, so lastError still belongs to that step and
// callers can print it as the reason.
bool SendOne(CSmtp& smtp) {
    return smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test") &&
           smtp.SendData(kMessage) && smtp.Quit();
}

// The proxy is held as a factory and not as an object: the row exists as soon as the suite is
// registered, but the proxy is started only when the test body calls start().
struct ThroughProxy {
    const char* name;
    std::function<std::unique_ptr<ProxyServer>()> start;
    int32_t protocol;
    ProxyCredentials login;
    const char* host = "127.0.0.1";  // the server entry's host, as the proxy is asked for it
};

// GoogleTest finds this overload by argument-dependent lookup. Without it a failing row would be
// printed as a dump of the struct's bytes.
void PrintTo(const ThroughProxy& c, std::ostream* os) { *os << c.name; }
// GoogleTest accepts only letters, digits and underscores here and needs each name to be unique,
// which limits what a row's name may hold.
std::string CaseName(const ::testing::TestParamInfo<ThroughProxy>& info) { return info.param.name; }

class Tunnels : public ::testing::TestWithParam<ThroughProxy> {};

TEST_P(Tunnels, CarryTheWholeSession) {
    const ThroughProxy& c = GetParam();
    // The row is recognised by the start of its name, so renaming DantedSocks5User would silently
    // drop this check. It stands before the server and proxy are created, so a skipped row starts
    // neither.
    if (std::string(c.name).starts_with("DantedSocks5User") && !CanRunPrivateMounts()) GTEST_SKIP() << "needs root";
    SmtpServer server;
    // Declared after the server and before the engine. Destruction runs in reverse, so the client
    // goes first, then the proxy, then the server it was forwarding to.
    const auto proxy = c.start();
    // An entry is the host and the port with one space between them. The ByName rows put
    // "localhost" here, so the proxy is asked for a name and not an address.
    TestEngine engine(std::string(c.host) + " " + std::to_string(server.port()));
    UseProxy(engine.smtp, proxy->port(), c.protocol, c.login);
    ASSERT_TRUE(SendOne(engine.smtp)) << engine.smtp.lastError;
    const auto received = server.Transactions();
    // ASSERT and not EXPECT, because the checks below index received[0] and would read past an
    // empty list.
    ASSERT_EQ(received.size(), 1u);
    // The expected text holds ".leading dot" with a single dot: a second one would mean the
    // stuffing had stayed in the message.
    EXPECT_EQ(received[0].data, std::string(kMessage) + "\r\n");
    EXPECT_THAT(received[0].rcptTos, ElementsAre("b@y.test"));
    EXPECT_THAT(engine.Log(), HasSubstr("start to connect proxy 127.0.0.1 " + std::to_string(proxy->port())));
    // No credential reaches the log.
    if (!c.login.empty()) {
        // The guard matters because an empty password is a substring of any log, so this check
        // would fail for rows without a login.
        EXPECT_THAT(engine.Log(), ::testing::Not(HasSubstr(c.login.password)));
    }
}

template <typename Proxy, typename... Args>
std::function<std::unique_ptr<ProxyServer>()> Make(Args... args) {
    // The arguments are captured by copy, since the closure is stored in a parameter table and
    // runs long after Make has returned. Each call makes a new proxy that the caller owns.
    return [=] { return std::unique_ptr<ProxyServer>(new Proxy(args...)); };
}

// Rows that name no host use the struct's default, 127.0.0.1. In the rows with kAlice the same
// login is given to the proxy and to the client, so they must match; SquidNtlm hands Squid empty
// credentials and only the client has a login, with the domain before the backslash.
INSTANTIATE_TEST_SUITE_P(
    RealProxies, Tunnels,
    ::testing::Values(ThroughProxy{"MicrosocksSocks5", Make<Microsocks>(), kSocks5, {}},
                      ThroughProxy{"MicrosocksSocks5ByName", Make<Microsocks>(), kSocks5, {}, "localhost"},
                      ThroughProxy{"MicrosocksSocks5User", Make<Microsocks>(kAlice), kSocks5, kAlice},
                      ThroughProxy{"DantedSocks4", Make<Danted>(), kSocks4, {}},
                      ThroughProxy{"DantedSocks4ByName", Make<Danted>(), kSocks4, {}, "localhost"},
                      ThroughProxy{"DantedSocks5", Make<Danted>(), kSocks5, {}},
                      ThroughProxy{"DantedSocks5User", Make<Danted>(kAlice), kSocks5, kAlice},
                      ThroughProxy{"TinyproxyOpen", Make<Tinyproxy>(), kHttp, {}},
                      ThroughProxy{"TinyproxyBasic", Make<Tinyproxy>(kAlice), kHttp, kAlice},
                      ThroughProxy{"SquidOpen", Make<Squid>(Squid::Auth::kNone, ProxyCredentials{}), kHttp, {}},
                      ThroughProxy{"SquidBasic", Make<Squid>(Squid::Auth::kBasic, kAlice), kHttp, kAlice},
                      ThroughProxy{"SquidNtlm", Make<Squid>(Squid::Auth::kNtlm, ProxyCredentials{}), kHttp,
                                   ProxyCredentials{"DOM\\bob", "s3cret"}}),
    CaseName);

// Each row pairs a proxy with one reason to refuse: a login it does not accept or a target port
// that is closed. The error is a prefix because an HTTP refusal can carry further header lines
// after the status line, but it includes the CRLF, so the first line is matched in full.
struct Refusal {
    const char* name;
    std::function<std::unique_ptr<ProxyServer>()> start;
    int32_t protocol;
    ProxyCredentials login;
    bool closedTarget;  // ask for a port nothing listens on
    const char* error;  // lastError starts with this
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; }

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, FailTheConnectWithTheProxysAnswer) {
    const Refusal& c = GetParam();
    SmtpServer server;
    // Created for each row, also for those that aim at the real server, and kept until the test
    // ends so that its port number stays valid for the whole connect.
    const ClosedPort closed;
    const auto proxy = c.start();
    TestEngine engine("127.0.0.1 " + std::to_string(c.closedTarget ? closed.port() : server.port()));
    UseProxy(engine.smtp, proxy->port(), c.protocol, c.login);
    EXPECT_FALSE(engine.smtp.ConnectServers());
    EXPECT_THAT(engine.smtp.lastError, StartsWith(c.error));
    // The same text has to reach the log, so a refusal can be traced from the log alone.
    EXPECT_THAT(engine.Log(), HasSubstr(c.error));
    // The server is running in each row, so an empty list shows that no message got past the
    // refusal, not that there was nobody to receive it.
    EXPECT_TRUE(server.Transactions().empty());
}

// The user name is the right one and only the password differs, so a refusal can be put down to
// the password check.
const ProxyCredentials kWrong{"alice", "wrong"};

// The number after the prefix is the proxy's own code where it sent one: 5 from a SOCKS5 reply, 91
// from SOCKS4, the status from HTTP. Texts are matched literally, with RPOXY_ for a failed SOCKS5
// connect and PROXY_ for a failed login. A wrong password has two HTTP rows because Tinyproxy
// answers 401 and Squid 407.
INSTANTIATE_TEST_SUITE_P(
    RealProxies, Refusals,
    ::testing::Values(
        Refusal{"Socks5WrongPassword", Make<Microsocks>(kAlice), kSocks5, kWrong, false,
                "PROXY_SERVER_ERROR: 2 Socks5 Proxy Bad Username/Password.\r\n"},
        Refusal{"Socks5NoCredentials", Make<Microsocks>(kAlice), kSocks5, {}, false,
                "PROXY_SERVER_ERROR: 255 None of the authentication method was accepted by socks5 proxy server.\r\n"},
        Refusal{"Socks5ClosedTarget", Make<Microsocks>(), kSocks5, {}, true, "RPOXY_SERVER_ERROR: 5 Connection refused.\r\n"},
        Refusal{"Socks4ClosedTarget", Make<Danted>(), kSocks4, {}, true,
                "PROXY_SERVER_ERROR: 91 Request rejected or failed.\r\n"},
        Refusal{"HttpNoCredentials", Make<Tinyproxy>(kAlice), kHttp, {}, false,
                "PROXY_SERVER_ERROR: 407 HTTP/1.0 407 Proxy Authentication Required\r\n"},
        Refusal{"HttpWrongPasswordTinyproxy", Make<Tinyproxy>(kAlice), kHttp, kWrong, false,
                "PROXY_SERVER_ERROR: 401 HTTP/1.0 401 Unauthorized\r\n"},
        Refusal{"HttpWrongPasswordSquid", Make<Squid>(Squid::Auth::kBasic, kAlice), kHttp, kWrong, false,
                "PROXY_SERVER_ERROR: 407 HTTP/1.1 407 Proxy Authentication Required\r\n"},
        Refusal{"HttpClosedTarget", Make<Tinyproxy>(), kHttp, {}, true, "PROXY_SERVER_ERROR: 500 HTTP/1.1 500 Unable to connect\r\n"}),
    RefusalName);

// A SOCKS4 request has room for a four-byte IPv4 address only, so ::1 cannot be written into it.
// No SMTP server is started, as the connect has to fail before one would be needed.
TEST(ProxyTunnel, Socks4CannotReachAnIpv6OnlyTarget) {
    Danted proxy;
    TestEngine engine("::1 25");
    UseProxy(engine.smtp, proxy.port(), kSocks4);
    EXPECT_FALSE(engine.smtp.ConnectServers());
    EXPECT_EQ(engine.smtp.lastError, "PROXY_SOCKET_ERROR: 11001\r\n");
}

// The three-step NTLM CONNECT on one connection; squid names the user it saw in its access log.
TEST(ProxyTunnel, NtlmThroughSquid) {
    SmtpServer server;
    Squid proxy(Squid::Auth::kNtlm);
    TestEngine engine(server.entry());
    UseProxy(engine.smtp, proxy.port(), kHttp, {"DOM\\bob", "s3cret"});
    ASSERT_TRUE(SendOne(engine.smtp)) << engine.smtp.lastError;
    // Squid writes the tunnel's line once it has seen the tunnel close.
    for (int i = 0; i < 100 && proxy.AccessLog().find("TCP_TUNNEL") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    // The loop above polls for at most 100 x 20 ms = 2 s and then falls through, so a missing line
    // fails here with the log printed. The pattern leaves open how Squid writes the separator
    // between domain and user.
    EXPECT_THAT(proxy.AccessLog(), ::testing::ContainsRegex("TCP_TUNNEL/200 .* DOM.*bob"));
    EXPECT_THAT(engine.Log(), ::testing::Not(HasSubstr("s3cret")));
}

// The server entry's own port is the tunnel's target port.
TEST(ProxyTunnel, TargetsTheEntrysPort) {
    SmtpServer server;
    Microsocks proxy;
    TestEngine engine(server.entry());
    engine.smtp.port = 1;  // would be refused if the tunnel asked for it
    UseProxy(engine.smtp, proxy.port(), kSocks5);
    EXPECT_TRUE(SendOne(engine.smtp)) << engine.smtp.lastError;
}

// TLS runs inside the tunnel: from the first byte through SOCKS5, after STARTTLS through HTTP
// CONNECT; the server's name is checked against its certificate as on a direct connection.
TEST(ProxyTunnel, TlsInsideTheTunnel) {
    const TestPki& pki = TestPki::Shared();
    // Makes the test CA trusted through the environment. It is set before the first engine is
    // created and lasts for both cases, since each handshake has to verify a certificate issued by
    // that CA.
    const ScopedEnv trust("SSL_CERT_FILE", pki.caFile().c_str());
    struct Case {
        const char* mode;
        // Goes into engine.smtp.port, where it selects when TLS starts. It is not the port
        // connected to: that one comes from the server entry.
        int32_t port;  // 465 from the first byte, 587 STARTTLS
        int32_t protocol;
    };
    for (const Case& c : {Case{"implicit", 465, kSocks5}, Case{"starttls", 587, kHttp}}) {
        SCOPED_TRACE(c.mode);
        SmtpServer server({"--tls", c.mode, "--cert", pki.certFile(ServerCertificate::kLocalhost), "--key",
                           pki.keyFile(ServerCertificate::kLocalhost)});
        // Both branches must give one type. Spelling out unique_ptr<ProxyServer> in the first lets
        // the unique_ptr<Tinyproxy> of the second convert to it.
        const std::unique_ptr<ProxyServer> proxy =
            c.protocol == kSocks5 ? std::unique_ptr<ProxyServer>(new Microsocks()) : std::make_unique<Tinyproxy>();
        TestEngine engine("localhost " + std::to_string(server.port()));
        engine.smtp.port = c.port;
        engine.smtp.EnableSsl();
        UseProxy(engine.smtp, proxy->port(), c.protocol);
        ASSERT_TRUE(SendOne(engine.smtp)) << engine.smtp.lastError;
        const auto received = server.Transactions();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].data, std::string(kMessage) + "\r\n");
        // Only the STARTTLS case looks at the server's tls mark; for the implicit case the log
        // line below is the evidence of TLS.
        if (c.port == 587) {
            EXPECT_TRUE(received[0].tls);
        }
        EXPECT_THAT(engine.Log(), HasSubstr("[SSL]SSL channel established"));
    }
}

using Script = std::vector<ScriptedPeer::Step>;
using P = ScriptedPeer;

// Takes ints so that a row can list protocol bytes as plain numbers, and appends them one by one
// so that zeros are kept: Bytes({5, 0}) is two bytes long, where a C string would end at the zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (const int v : values) bytes.push_back(static_cast<char>(v));
    return bytes;
}

// A SOCKS5 exchange up to the connect reply for 127.0.0.1, then the given reply bytes.
Script Socks5Then(std::string reply) {
    // The engine's first message is 3 bytes: version, method count and one method. {5, 0} accepts
    // it without a login. The connect request is then 4 header bytes + 4 address bytes + 2 port
    // bytes = 10, so this script fits only rows with no login and an IPv4 target.
    return {P::ExpectBytes(3), P::Send(Bytes({5, 0})), P::ExpectBytes(10), P::Send(std::move(reply))};
}

struct Scripted {
    const char* name;
    int32_t protocol;
    ProxyCredentials login;
    // The steps run in order, and one script plays both the proxy and the SMTP server behind it.
    Script script;
    bool connects;
    // Not looked at when connects is true; those rows leave it empty.
    const char* error;  // lastError when it does not connect
};

void PrintTo(const Scripted& c, std::ostream* os) { *os << c.name; }
std::string ScriptedName(const ::testing::TestParamInfo<Scripted>& info) { return info.param.name; }

class ScriptedProxy : public ::testing::TestWithParam<Scripted> {};

TEST_P(ScriptedProxy, Answers) {
    const Scripted& c = GetParam();
    ScriptedPeer proxy(c.script);
    // Nothing needs to listen on 2525, since the script never opens a real tunnel. The host and
    // port must agree with those written into kBaseRequest.
    TestEngine engine("127.0.0.1 2525");
    // Shorter than the 3 s silences in the table, so those rows end by the engine's timeout and
    // not by the peer closing.
    engine.smtp.timeoutMs = 1000;
    UseProxy(engine.smtp, proxy.port(), c.protocol, c.login);
    const bool connected = engine.smtp.ConnectServers();
    EXPECT_EQ(connected, c.connects) << engine.smtp.lastError;
    if (c.connects) {
        // An exact match shows that the engine took precisely the proxy's reply off the stream:
        // one byte too many or too few would damage the greeting that follows.
        EXPECT_EQ(engine.smtp.lastError, "Server says: 220 behind the proxy\r\n");
    } else {
        EXPECT_EQ(engine.smtp.lastError, c.error);
    }
}

// Sent in the same step as the proxy's reply, so the greeting may already have arrived while the
// engine is still reading that reply.
const std::string kGreeting = "220 behind the proxy\r\n";
// Stops after the last fixed header, without the blank line, so that a login line can be added.
// That is why the scripts wait for size() + 2 bytes: the 2 are the closing CRLF.
const std::string kBaseRequest =
    "CONNECT 127.0.0.1:2525 HTTP/1.1\r\nUser-Agent: QuillpostObj Client\r\nHost: 127.0.0.1:2525\r\n"
    "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\n";
// Goes with the login in kAlice, so the two have to be changed together.
const std::string kBasicLine = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n";

// The SOCKS5 success rows vary the length of the bound address, which the engine must skip
// exactly. IPv6 is 4 + 16 + 2 = 22 bytes; a name is 4 + 1 length byte + 4 for "host" + 2 = 11; the
// greeting starts right after. SOCKS4 requests are 9 bytes: 8 fixed and the zero that ends an
// empty user id. Socks5ShortReply and Socks4ClosedMidReply stop after two bytes and must fail, not
// pass on the success code alone. HttpEndlessHeaders sends 20000 bytes without a line end, over
// the 16384 limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedProxy,
    ::testing::Values(
        Scripted{"Socks5BoundIpv6", kSocks5, {}, Socks5Then(Bytes({5, 0, 0, 4}) + std::string(16, '\1') + Bytes({0, 25}) + kGreeting), true, ""},
        Scripted{"Socks5BoundName", kSocks5, {}, Socks5Then(Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 25}) + kGreeting), true, ""},
        Scripted{"Socks5WrongVersion", kSocks5, {}, {P::ExpectBytes(3), P::Send(Bytes({4, 0}))}, false,
                 "PROXY_SERVER_ERROR: 4 The proxy server does not speak socks5.\r\n"},
        Scripted{"Socks5MethodNotOffered", kSocks5, {}, {P::ExpectBytes(3), P::Send(Bytes({5, 1}))}, false,
                 "PROXY_SERVER_ERROR: 1 The socks5 proxy server chose an authentication method that was not offered.\r\n"},
        Scripted{"Socks5AuthRequired", kSocks5, {}, {P::ExpectBytes(3), P::Send(Bytes({5, 2}))}, false,
                 "PROXY_SERVER_ERROR: 2 User authentication is required.\r\n"},
        Scripted{"Socks5UnknownReplyCode", kSocks5, {}, Socks5Then(Bytes({5, 9, 0, 1, 0})), false,
                 "RPOXY_SERVER_ERROR: 9 Unknown error with socks5 proxy server.\r\n"},
        Scripted{"Socks5ShortReply", kSocks5, {}, Socks5Then(Bytes({5, 0})), false, "PROXY_SOCKET_ERROR: 10060\r\n"},
        Scripted{"Socks4Identd", kSocks4, {}, {P::ExpectBytes(9), P::Send(Bytes({0, 92, 0, 0, 0, 0, 0, 0}))}, false,
                 "PROXY_SERVER_ERROR: 92 Request rejected becasue SOCKS server cannot connect to identd on the client.\r\n"},
        Scripted{"Socks4UserIds", kSocks4, {}, {P::ExpectBytes(9), P::Send(Bytes({0, 93, 0, 0, 0, 0, 0, 0}))}, false,
                 "PROXY_SERVER_ERROR: 93 Request rejected because the client program and identd report different user-ids.\r\n"},
        Scripted{"Socks4Unknown", kSocks4, {}, {P::ExpectBytes(9), P::Send(Bytes({0, 77, 0, 0, 0, 0, 0, 0}))}, false,
                 "PROXY_SERVER_ERROR: 77 Unknown error with socks4 proxy server.\r\n"},
        Scripted{"Socks4ClosedMidReply", kSocks4, {}, {P::ExpectBytes(9), P::Send(Bytes({0, 90})), P::Close()}, false,
                 "PROXY_SOCKET_ERROR: 10060\r\n"},
        // After 200 the bytes belong to the server, whatever Content-Length says.
        Scripted{"HttpOkWithLength", kHttp, {}, {P::ExpectBytes(kBaseRequest.size() + 2), P::Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n" + kGreeting)}, true, ""},
        Scripted{"HttpEndlessHeaders", kHttp, {}, {P::Send("HTTP/1.1 407 x\r\n" + std::string(20000, 'h'))}, false,
                 "SERVER_ERROR: 500 the proxy's header block is longer than 16384 bytes\r\n"},
        Scripted{"HttpNoStatus", kHttp, {}, {P::Send("HTTP/1.1\r\n\r\n")}, false, "SERVER_ERROR: 500 HTTP/1.1\r\n"},
        Scripted{"HttpSilent", kHttp, {}, {P::Silence(3s)}, false, "RPOXY_SOCKET_ERROR: 10060\r\n"},
        Scripted{"HttpNoScheme", kHttp, kAlice, {P::Send("HTTP/1.1 407 x\r\nProxy-Authenticate: Digest a=b\r\nContent-Length: 0\r\n\r\n")},
                 false, "PROXY_SERVER_ERROR: 407 HTTP/1.1 407 x\r\nProxy-Authenticate: Digest a=b\r\nContent-Length: 0\r\n"},
        // A length that is not a plain, modest number is never read: the proxy is connected to again.
        Scripted{"HttpHugeLength", kHttp, kAlice,
                 {P::Send("HTTP/1.1 407 x\r\nProxy-Authenticate: Basic\r\nContent-Length: 99999999999\r\n\r\nxx"), P::Silence(3s)},
                 false, "RPOXY_SOCKET_ERROR: 10060\r\n"}),
    ScriptedName);

// Nothing is sent to the proxy for a server name that would add request lines or overflow a field.
TEST(ProxyTunnel, RefusesUnsafeTargetsBeforeSendingAnything) {
    struct Case {
        std::string host;
        int32_t protocol;
        const char* error;
    };
    // Named and declared outside the loop because the cases keep only a pointer to its characters.
    const std::string space = "PROXY_TARGET_ERROR: the server name is empty or holds a space or control character\r\n";
    // Each name breaks one rule: a carriage return would begin a new header line, a tab is a
    // control character, and 256 bytes is one more than the single length byte of a SOCKS5 name
    // can express.
    for (const Case& c : {Case{"evil\rX-Injected: 1", kHttp, space.c_str()}, Case{"a\tb", kSocks5, space.c_str()},
                          Case{std::string(256, 'a'), kSocks5, "PROXY_TARGET_ERROR: the server name is longer than 255 bytes\r\n"}}) {
        ScriptedPeer proxy({});
        TestEngine engine(c.host + " 25");
        UseProxy(engine.smtp, proxy.port(), c.protocol);
        EXPECT_FALSE(engine.smtp.ConnectServers());
        EXPECT_EQ(engine.smtp.lastError, c.error);
        // Once the socket is closed the engine can send nothing more, so the transcript read next
        // covers the whole connection. The check is about bytes; the connection itself may have
        // been made.
        engine.smtp.socket.handle.Reset();
        EXPECT_TRUE(proxy.Transcript().empty());
    }
}

// What goes on the wire to an HTTP proxy: the request of the protocol, and Basic credentials only
// after the proxy has asked for them.
TEST(ProxyTunnel, HttpRequestsAsSent) {
    // The 407 lists NTLM first, yet with this login the engine is expected to answer with Basic.
    // Its 3-byte body "abc" has to be read off before the next reply, or it would stand in front
    // of the 200 status line.
    ScriptedPeer proxy({P::ExpectBytes(kBaseRequest.size() + 2), P::Send("HTTP/1.1 407 auth\r\nProxy-Authenticate: NTLM\r\nProxy-Authenticate: Basic realm=x\r\n"
                                                 "Content-Length: 3\r\n\r\nabc"),
                        P::ExpectBytes(kBaseRequest.size() + kBasicLine.size() + 2),
                        P::Send("HTTP/1.1 200 OK\r\n\r\n" + kGreeting)});
    TestEngine engine("127.0.0.1 2525");
    UseProxy(engine.smtp, proxy.port(), kHttp, kAlice);
    ASSERT_TRUE(engine.smtp.ConnectServers()) << engine.smtp.lastError;
    engine.smtp.socket.handle.Reset();
    // One entry for each ExpectBytes step. The first is the bare request, which shows that the
    // login was held back until the proxy asked.
    EXPECT_THAT(proxy.Transcript(), ElementsAre(kBaseRequest + "\r\n", kBaseRequest + kBasicLine + "\r\n"));
}

}  // namespace
}  // namespace quillpost::test
