// HTTP CONNECT edge cases: an IPv6 literal as the target (squid, to aiosmtpd on ::1), and 407
// responses whose body comes in chunks (a scripted proxy: squid sends a Content-Length).
#include "smtp/smtp_engine.h"
#include "tests/peers/proxy_servers.h"
#include "tests/peers/scripted_peer.h"
#include "tests/peers/smtp_server.h"
#include "tests/smtp/engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using P = ScriptedPeer;

constexpr int32_t kHttp = 2;

void UseHttpProxy(CSmtp& smtp, int port, const std::string& user = {}, const std::string& password = {}) {
    smtp.proxyServer = "127.0.0.1";
    smtp.proxyPort = port;
    smtp.proxyProtocol = kHttp;
    smtp.proxyUser = user;
    smtp.proxyPassword = password;
}

TEST(HttpProxy, Ipv6LiteralTargetInBrackets) {
    SmtpServer server({"--host", "::1"});
    Squid squid(Squid::Auth::kNone);
    TestEngine engine("::1 " + std::to_string(server.port()));
    CSmtp& smtp = engine.smtp;
    UseHttpProxy(smtp, squid.port());
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test") &&
                smtp.SendData("Subject: v6\r\n\r\nhi"))
        << smtp.lastError;
    EXPECT_EQ(server.Transactions().size(), 1u);
}

const std::string kRequest = "CONNECT 127.0.0.1:2525 HTTP/1.1\r\nUser-Agent: QuillpostObj Client\r\nHost: 127.0.0.1:2525\r\n"
                             "Content-Length: 0\r\nProxy-Connection: Keep-Alive\r\n";
const std::string kBasicLine = "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n";
const std::string k407 = "HTTP/1.1 407 auth\r\nProxy-Authenticate: Basic realm=x\r\nTransfer-Encoding: chunked\r\n\r\n";

// The chunks, the last chunk and the trailers are skipped on the same connection, which then takes
// the authenticated request; a body that can't be skipped leaves that connection for a new one.
TEST(HttpProxy, ChunkedBodyOfA407IsSkipped) {
    struct Case {
        const char* name;
        std::string body;
    };
    for (const Case& c : {Case{"chunks", "5\r\nhello\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n"},
                          Case{"trailers", "3\r\nabc\r\n0\r\nX-Trailer: 1\r\nX-Other: 2\r\n\r\n"}}) {
        SCOPED_TRACE(c.name);
        P proxy({P::ExpectBytes(kRequest.size() + 2), P::Send(k407 + c.body),
                 P::ExpectBytes(kRequest.size() + kBasicLine.size() + 2),
                 P::Send("HTTP/1.1 200 OK\r\n\r\n220 behind the proxy\r\n")});
        TestEngine engine("127.0.0.1 2525");
        engine.smtp.timeoutMs = 2000;
        UseHttpProxy(engine.smtp, proxy.port(), "alice", "s3cret");
        ASSERT_TRUE(engine.smtp.ConnectServers()) << engine.smtp.lastError;
        EXPECT_EQ(engine.smtp.lastError, "Server says: 220 behind the proxy\r\n");
        engine.smtp.socket.handle.Reset();
        EXPECT_THAT(proxy.Transcript(), ElementsAre(kRequest + "\r\n", kRequest + kBasicLine + "\r\n"));
    }
}

TEST(HttpProxy, UnreadableChunkedBodyMeansANewConnection) {
    for (const std::string body : {"zz\r\nnot a size\r\n", "ffffffff\r\n"}) {
        SCOPED_TRACE(body);
        // The first connection's bytes after the bad size are never read as a response: the
        // authenticated request goes to a second connection, here refused.
        P proxy({P::ExpectBytes(kRequest.size() + 2), P::Send(k407 + body + "HTTP/1.1 200 OK\r\n\r\n")});
        TestEngine engine("127.0.0.1 2525");
        engine.smtp.timeoutMs = 2000;
        UseHttpProxy(engine.smtp, proxy.port(), "alice", "s3cret");
        EXPECT_FALSE(engine.smtp.ConnectServers());
        EXPECT_THAT(engine.smtp.lastError, ::testing::StartsWith("RPOXY_SOCKET_ERROR: "));
    }
}

}  // namespace
}  // namespace quillpost::test
