// The TLS channel of the engine against real TLS servers (aiosmtpd with implicit TLS and with
// STARTTLS, stunnel with TLS 1.2 or without session tickets) and, for what no server does on
// purpose, the scripted peer with its own TLS: plain text injected after STARTTLS's 220, silence
// during the handshake, a closing alert mid-session, the last handshake flight arriving with the
// greeting. The test CA is the trust store (SSL_CERT_FILE).
#include "smtp/smtp_engine.h"
#include "smtp/socket_calls.h"
#include "tests/peers/scripted_peer.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/peers/tls_front.h"
#include "tests/platform/scoped_env.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/smtp/wait_probe.h"

#include <openssl/ssl.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <sstream>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Peer = ScriptedPeer;
using namespace std::chrono_literals;

constexpr const char* kMessage = "From: a@x.test\r\nTo: b@y.test\r\nSubject: over TLS\r\n\r\nfirst line\r\n.second line";

const TestPki& Pki() { return TestPki::Shared(); }

std::vector<std::string> PeerTlsArgs(const char* mode, ServerCertificate certificate = ServerCertificate::kLocalhost) {
    return {"--tls", mode, "--cert", Pki().certFile(certificate), "--key", Pki().keyFile(certificate)};
}

// An engine that trusts the test CA, with TLS switched on for the given port (465: from the first
// byte, 587: after STARTTLS).
struct TlsEngine : TestEngine {
    ScopedEnv trust{"SSL_CERT_FILE", Pki().caFile().c_str()};
    explicit TlsEngine(const std::string& serverList, int32_t port) : TestEngine(serverList) {
        smtp.port = port;
        smtp.EnableSsl();
    }
};

bool Deliver(CSmtp& smtp, std::string_view text = kMessage) {
    return smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test") &&
           smtp.SendData(text);
}

std::string Host(const std::string& entry, const std::string& host) { return host + entry.substr(entry.rfind(' ')); }

// Whether every piece occurs in text, each after the one before.
bool InOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) return false;
        at += piece.size();
    }
    return true;
}

// ---- real servers --------------------------------------------------------------------------

struct Route {
    const char* name;
    int32_t port;  // 465 from the first byte, 587 STARTTLS
    const char* peerMode;
    bool stunnel;
    TlsFront::Options front;
    const char* protocol;  // what the server negotiates, as openssl names it
    bool tickets;          // whether it issues session tickets
};

// What an independent client (openssl s_client) sees of the server at entry: the protocol of the
// session and whether a session ticket arrived. Shows that the server runs as the route says.
struct Negotiated {
    std::string protocol;
    bool ticket = false;
    std::string output;  // all openssl said
};

Negotiated ProbeServer(const std::string& entry, bool startTls) {
    const std::string port = entry.substr(entry.rfind(' ') + 1);
    const CommandResult probe = Shell("printf 'QUIT\\r\\n' | timeout 20 openssl s_client -connect 127.0.0.1:" + port +
                                      " -servername localhost -CAfile " + Pki().caFile() + " -verify_return_error" +
                                      (startTls ? " -starttls smtp" : "") + " -ign_eof -crlf");
    Negotiated seen;
    seen.output = probe.output;
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        // "New, TLSv1.3, Cipher is TLS_AES_256_GCM_SHA384"
        if (line.starts_with("New, ") && line.find(", Cipher is ") != std::string::npos)
            seen.protocol = line.substr(5, line.find(", Cipher is ") - 5);
        if (line.find("TLS session ticket:") != std::string::npos) seen.ticket = true;
    }
    return seen;
}

class TlsRoutes : public ::testing::TestWithParam<Route> {};

TEST_P(TlsRoutes, MessageArrivesWholeAndEncrypted) {
    const Route& route = GetParam();
    SmtpServer server(route.stunnel ? std::vector<std::string>{} : PeerTlsArgs(route.peerMode));
    std::unique_ptr<TlsFront> front;
    if (route.stunnel)
        front = std::make_unique<TlsFront>(server.port(), Pki().certFile(ServerCertificate::kLocalhost),
                                           Pki().keyFile(ServerCertificate::kLocalhost), route.front);
    const std::string entry = Host(front ? front->entry() : server.entry(), "localhost");
    TlsEngine engine(entry, route.port);
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(Deliver(smtp)) << smtp.lastError << "\n" << engine.Log();
    EXPECT_EQ(smtp.tlsActive, 1);
    // The server the engine spoke to is the one the route names: an ignored peer setting fails here.
    const Negotiated negotiated = ProbeServer(entry, route.port == 587);
    EXPECT_EQ(negotiated.protocol, route.protocol) << negotiated.output;
    EXPECT_EQ(negotiated.ticket, route.tickets) << negotiated.output;
    // A second message on the same TLS session, as KeepConnection sends it.
    ASSERT_TRUE(smtp.Reset() && smtp.MailFrom("c@x.test") && smtp.RcptTo("d@y.test") && smtp.SendData("Subject: 2\r\n\r\n2"))
        << smtp.lastError;
    EXPECT_TRUE(smtp.Quit());

    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].raw, std::string(kMessage).insert(std::string(kMessage).find(".second"), ".") + "\r\n.\r\n");
    EXPECT_EQ(received[1].mailFrom, "c@x.test");
    EXPECT_EQ(received[1].peer, received[0].peer);  // one connection
    if (!route.stunnel) {
        EXPECT_TRUE(received[0].tls && received[1].tls);
    }

    const std::string log = engine.Log();
    // "Extra data found" may come between, when the greeting arrived with the handshake's end.
    std::vector<std::string> setup{"[SSL]start to initialize security library\r\n",
                                   "[SSL]start to create client credentials\r\n"};
    if (smtp.startTls == 1) {
        setup.insert(setup.end(), {"[SSL]start to enable STARTTLS\r\n", "STARTTLS\r\n220"});
    } else {
        setup.push_back("[SSL]start to enable direct SSL\r\n[SSL]client handshake\r\n");
    }
    setup.push_back("[SSL]verify server certificate\r\n[SSL]SSL channel established\r\n");
    EXPECT_TRUE(InOrder(log, setup)) << log;
    EXPECT_THAT(log, HasSubstr("[SSL]MAIL FROM:<a@x.test>\r\n"));
    EXPECT_THAT(log, Not(HasSubstr("first line")));  // the text is logged as [DATA] only
    if (smtp.startTls == 1) {
        // EHLO in plain text, STARTTLS, then EHLO again through the channel.
        EXPECT_TRUE(InOrder(log, {"\r\nEHLO client.test\r\n", "STARTTLS\r\n", "[SSL]EHLO client.test\r\n"})) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TlsRoutes,
    ::testing::Values(Route{"ImplicitTls13WithTickets", 2525, "implicit", false, {}, "TLSv1.3", true},
                      Route{"StartTls", 587, "starttls", false, {}, "TLSv1.3", true},
                      Route{"ImplicitTls12", 465, nullptr, true, {.tls12Only = true}, "TLSv1.2", true},
                      Route{"ImplicitWithoutTickets", 465, nullptr, true, {.noTickets = true}, "TLSv1.3", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The STARTTLS server refuses MAIL FROM before STARTTLS: the second EHLO and the message went
// through TLS, and the first EHLO's capabilities were replaced by the second's.
TEST(TlsStartTls, RequiredStartTlsIsSatisfied) {
    auto args = PeerTlsArgs("starttls");
    SmtpServer strict([&] { args.push_back("--require-starttls"); return args; }());
    TlsEngine engine(Host(strict.entry(), "localhost"), 587);
    ASSERT_TRUE(Deliver(engine.smtp)) << engine.smtp.lastError;
    ASSERT_EQ(strict.Transactions().size(), 1u);
    EXPECT_TRUE(strict.Transactions()[0].tls);
}

TEST(TlsStartTls, RefusedStartTlsNeverFallsBackToPlainText) {
    SmtpServer plain;  // no TLS: STARTTLS gets 454
    TlsEngine engine(plain.entry(), 587);
    CSmtp& smtp = engine.smtp;
    EXPECT_FALSE(smtp.ConnectServers());
    EXPECT_THAT(smtp.lastError, ::testing::StartsWith("Server says: 454"));
    EXPECT_EQ(smtp.tlsActive, 0);
    EXPECT_THAT(engine.Log(), Not(HasSubstr("MAIL FROM")));
}

// Every certificate the check must refuse, on both setups; accepted with ignoreCertError.
struct Refusal {
    const char* name;
    ServerCertificate certificate;
    const char* host;
    uint32_t code;  // the library's verification code
};

class TlsCertificates : public ::testing::TestWithParam<Refusal> {};

TEST_P(TlsCertificates, RefusedOnBothSetupsUnlessIgnored) {
    const Refusal& refusal = GetParam();
    for (const char* mode : {"implicit", "starttls"}) {
        SCOPED_TRACE(mode);
        SmtpServer server(PeerTlsArgs(mode, refusal.certificate));
        TlsEngine engine(Host(server.entry(), refusal.host), std::string(mode) == "implicit" ? 465 : 587);
        CSmtp& smtp = engine.smtp;
        char text[64];
        snprintf(text, sizeof text, "[SSL]server certificate error: 0x%08x\r\n", refusal.code);
        EXPECT_FALSE(smtp.ConnectServers());
        EXPECT_EQ(smtp.lastError, text);
        EXPECT_EQ(smtp.tlsActive, 0);
        EXPECT_THAT(engine.Log(), HasSubstr(std::string("[SSL]verify server certificate\r\n") + text));

        smtp.ignoreCertError = 1;
        ASSERT_TRUE(Deliver(smtp)) << smtp.lastError;
        EXPECT_THAT(engine.Log(), HasSubstr(std::string(text) + "[SSL]ignore server certificate error, continue\r\n"
                                                                "[SSL]SSL channel established\r\n"));
        EXPECT_EQ(server.Transactions().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TlsCertificates,
    ::testing::Values(Refusal{"OtherHostName", ServerCertificate::kWrongName, "localhost", X509_V_ERR_HOSTNAME_MISMATCH},
                      Refusal{"AddressNotInCertificate", ServerCertificate::kWrongName, "127.0.0.1", X509_V_ERR_IP_ADDRESS_MISMATCH},
                      Refusal{"Expired", ServerCertificate::kExpired, "localhost", X509_V_ERR_CERT_HAS_EXPIRED},
                      Refusal{"UnknownAuthority", ServerCertificate::kUnknownCa, "localhost",
                              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
                      Refusal{"ClientUsageOnly", ServerCertificate::kClientUsageOnly, "localhost", X509_V_ERR_INVALID_PURPOSE}),
    [](const auto& info) { return std::string(info.param.name); });

// Without SSL_CERT_FILE the system's store is used, which does not hold the test CA.
TEST(TlsCertificates, SystemStoreDoesNotTrustTheTestCa) {
    SmtpServer server(PeerTlsArgs("implicit"));
    TestEngine engine(Host(server.entry(), "localhost"));
    const ScopedEnv systemStore("SSL_CERT_FILE", nullptr);
    engine.smtp.port = 465;
    engine.smtp.EnableSsl();
    EXPECT_FALSE(engine.smtp.ConnectServers());
    EXPECT_EQ(engine.smtp.lastError, "[SSL]server certificate error: 0x00000014\r\n");
}

// The TLS bytes go through the engine's socket calls: short sends and interrupted calls.
ssize_t SevenBytesAtATime(int fd, const void* bytes, size_t length, int flags) {
    return ::send(fd, bytes, std::min<size_t>(length, 7), flags);
}
template <typename Result, typename... Args>
Result EveryOtherInterrupted(Result (*call)(Args...), Args... args) {
    static int calls = 0;
    if (++calls % 2 == 1) {
        errno = EINTR;
        return -1;
    }
    return call(args...);
}
ssize_t InterruptedRecv(int fd, void* b, size_t n, int f) { return EveryOtherInterrupted(::recv, fd, b, n, f); }
int InterruptedPoll(pollfd* fds, nfds_t count, int ms) { return EveryOtherInterrupted(::poll, fds, count, ms); }

TEST(TlsSocketCalls, ShortSendsAndInterruptionsUnderTls) {
    SmtpServer server(PeerTlsArgs("implicit"));
    TlsEngine engine(Host(server.entry(), "localhost"), 465);
    std::string text = "Subject: big\r\n\r\n";
    while (text.size() < 30000) text += "a line of the message body that makes it longer\r\n";
    const ScopedSocketCalls faulty({&SevenBytesAtATime, &InterruptedRecv, &InterruptedPoll});
    ASSERT_TRUE(Deliver(engine.smtp, text)) << engine.smtp.lastError;
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_EQ(server.Transactions()[0].raw, text + "\r\n.\r\n");
}

TEST(TlsLifecycle, DisableSslClosesAnEncryptedConnectionAndTheNextIsPlain) {
    SmtpServer tls(PeerTlsArgs("implicit"));
    SmtpServer plain;
    TlsEngine engine(Host(tls.entry(), "localhost"), 465);
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(Deliver(smtp)) << smtp.lastError;
    smtp.DisableSsl();
    EXPECT_FALSE(smtp.socket.IsOpen());
    EXPECT_FALSE(smtp.MailFrom("a@x.test"));  // nothing leaves in plain text on that connection
    smtp.serverList = plain.entry();
    ASSERT_TRUE(Deliver(smtp)) << smtp.lastError;
    ASSERT_EQ(plain.Transactions().size(), 1u);
    EXPECT_FALSE(plain.Transactions()[0].tls);
}

// ---- scripted peer ---------------------------------------------------------------------------

std::string PeerCert() { return Pki().certFile(ServerCertificate::kLocalhost); }
std::string PeerKey() { return Pki().keyFile(ServerCertificate::kLocalhost); }

TEST(TlsScripted, TextInjectedAfterStartTlsReplyIsDiscarded) {
    Peer peer({Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Send("250 peer.test\r\n"), Peer::ExpectLine(),
               Peer::Send("220 go ahead\r\n250 2.1.0 injected\r\n"), Peer::StartTls(PeerCert(), PeerKey()),
               Peer::ExpectLine(), Peer::Send("250 peer.test\r\n"), Peer::ExpectLine(), Peer::Send("553 5.7.1 not you\r\n")});
    TlsEngine engine(peer.entry(), 587);
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    ASSERT_TRUE(smtp.SayHello()) << smtp.lastError;
    EXPECT_FALSE(smtp.MailFrom("a@x.test"));
    EXPECT_EQ(smtp.lastError, "Server says: 553 5.7.1 not you\r\n");
    EXPECT_THAT(engine.Log(), HasSubstr("[SSL]discarded 20 bytes sent before the handshake\r\n"));
    CSmtp::CloseSocket(smtp.socket);
    EXPECT_THAT(peer.Transcript(),
                ElementsAre("EHLO client.test\r\n", "STARTTLS\r\n", "EHLO client.test\r\n", "MAIL FROM:<a@x.test>\r\n"));
}

// The server name goes out as SNI for a host name only; an address is checked against the
// certificate's IP addresses instead.
TEST(TlsScripted, ServerNameIsSentForNamesOnly) {
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        Peer peer({Peer::StartTls(PeerCert(), PeerKey()), Peer::Send("220 peer.test\r\n")});
        TlsEngine engine(Host(peer.entry(), host), 465);
        ASSERT_TRUE(engine.smtp.ConnectServers()) << host << ": " << engine.smtp.lastError;
        EXPECT_EQ(peer.TlsServerName(), host == "localhost" ? "localhost" : "") << host;
        CSmtp::CloseSocket(engine.smtp.socket);
    }
}

// TLS 1.2: the server's Finished and the greeting in one segment; the greeting must be taken
// from what the handshake left over, since nothing more comes on the socket.
TEST(TlsScripted, GreetingInTheLastHandshakeSegmentIsRead) {
    Peer peer({Peer::StartTls(PeerCert(), PeerKey(), TLS1_2_VERSION), Peer::Send("220 peer.test ready\r\n"),
               Peer::ExpectLine(), Peer::Send("250 peer.test\r\n")});
    TlsEngine engine(peer.entry(), 465);
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: 220 peer.test ready\r\n");
    EXPECT_TRUE(smtp.SayHello()) << smtp.lastError;
    EXPECT_THAT(engine.Log(), HasSubstr("[SSL]Extra data found in client handshake: "));
}

TEST(TlsScripted, SilentServerFailsTheHandshakeAtTheTimeout) {
    Peer peer({Peer::Silence(5s)});
    TlsEngine engine(peer.entry(), 465);
    CSmtp& smtp = engine.smtp;
    smtp.timeoutMs = 1000;
    EXPECT_FALSE(smtp.ConnectServers());
    EXPECT_EQ(smtp.lastError, "client handshake failed");
    EXPECT_THAT(engine.Log(), HasSubstr("[SSL]client handshake\r\n[SSL]client handshake failed\r\n"));
}

TEST(TlsScripted, ClosingAlertEndsTheNextRead) {
    Peer peer({Peer::StartTls(PeerCert(), PeerKey()), Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Close()});
    TlsEngine engine(peer.entry(), 465);
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    EXPECT_FALSE(smtp.SayHello());
    EXPECT_EQ(smtp.lastError, "socket error");
    EXPECT_THAT(engine.Log(), HasSubstr("VEXILRecv failed null data\r\n"));
}

// Records without application data are taken in and the read goes on, up to a ceiling: a server
// that keeps sending them can't hold the session for ever.
TEST(TlsScripted, RecordsWithoutDataAreReadPastUpToACeiling) {
    for (const size_t updates : {size_t{200}, size_t{20000}}) {
        SCOPED_TRACE(updates);
        Peer peer({Peer::StartTls(PeerCert(), PeerKey()), Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(),
                   Peer::KeyUpdates(updates), Peer::Send("250 peer.test\r\n")});
        TlsEngine engine(peer.entry(), 465);
        CSmtp& smtp = engine.smtp;
        ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
        const bool answered = smtp.SayHello();
        EXPECT_EQ(answered, updates == 200) << smtp.lastError;
        EXPECT_EQ(engine.Log().find("without progress") == std::string::npos, answered);
    }
}

TEST(TlsScripted, StopFlagEndsAWaitInsideTheChannel) {
    Peer peer({Peer::StartTls(PeerCert(), PeerKey()), Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(),
               Peer::Silence(10s)});
    TlsEngine engine(peer.entry(), 465);
    CSmtp& smtp = engine.smtp;
    std::atomic<int32_t> stop{0};
    smtp.terminateFlag = &stop;
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    // Up only once the peer has the EHLO through TLS and the engine waits for its reply.
    StopDuringWait stopper(stop, POLLIN, [&] { return peer.ReceivedSoFar().size() == 1; });
    EXPECT_FALSE(smtp.SayHello());
    EXPECT_TRUE(stopper.RaisedDuringAWait());
    EXPECT_EQ(smtp.lastError, "terminated!");
}

}  // namespace
}  // namespace quillpost::test
