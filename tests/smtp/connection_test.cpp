// Connecting: the local bind and its retry without the bind, the abortable connect with its stop
// flag and time-out, the stop flag before a server entry, and the steps that join the proxy
// tunnel.
#include "smtp/smtp_engine.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/tcp_sockets.h"
#include "tests/smtp/engine_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// A loopback listener whose accept queue is full: one more connect stays pending, unanswered.
class FullListener {
public:
    // The order of calls matters: the address is bound with port 0, so the kernel picks a free
    // port, and getsockname then writes that port back into address. Before that step sin_port is
    // still 0, and neither port_ nor the filler's connect would have a usable target.
    FullListener() {
        listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        // On Linux a backlog of 0 still admits one completed connection, because the queue counts
        // as full once its length exceeds the backlog. The filler takes that single place, and as
        // nobody calls accept, the SYN of a later client is dropped and its sender stays in
        // SYN-SENT.
        listen(listener_.get(), 0);
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        filler_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // This connect returns although nobody accepts, since the kernel completes the handshake
        // for a connection that still fits in the queue.
        connect(filler_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    int port() const { return port_; }

private:
    // A closed listener would make the port refuse connections at once instead of leaving them
    // pending, so a test must keep this object alive until its connect has returned.
    SocketHandle listener_;
    SocketHandle filler_;
    int port_ = 0;
};

// A failed bind costs neither the entry nor the session: the same server is connected again
// without a local address, and the greeting is read as usual.
TEST(Connection, UnavailableLocalAddressFallsBackToConnectingWithoutBind) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.localIp = "192.0.2.1";  // not an address of this machine: the bind fails, nothing is sent
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    // Empty because the connection that succeeded was made without a bind. When the bind works, as
    // in the next test, the local address stands here.
    EXPECT_EQ(smtp.socket.bindAddress, "");
    // The whole log is compared, so an additional line or another order fails too. The failed bind
    // has to be logged before the second attempt starts.
    EXPECT_EQ(engine.LogWithoutDates(),
              "DATE: <date>\r\n"
              "start to connect " + server.entry() + " ...\r\n"
              "can't bind 192.0.2.1\r\n"
              "start to connect 2, 1, 6, 0x00000000\r\n"
              "connected\r\n"
              "220 peer.test Python SMTP 1.4.3\r\n");
}

TEST(Connection, LocalAddressIsBoundBeforeConnecting) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.localIp = "127.0.0.2";
    // The peer address is read from a recorded transaction, so the test has to deliver a complete
    // message and not just connect.
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test") &&
                smtp.SendData("Subject: bound\r\n\r\nx"))
        << smtp.lastError;
    EXPECT_EQ(smtp.socket.bindAddress, "127.0.0.2");
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].peer, StartsWith("127.0.0.2 "));
}

TEST(Connection, ResolverFailureIsReportedWithItsCode) {
    TestEngine engine;
    SmtpSocket& socket = engine.smtp.socket;
    // The host is a numeric address that resolves without a name server, so the port -1 is what
    // makes the lookup fail.
    EXPECT_FALSE(CSmtp::OpenConnection(socket, "127.0.0.1", -1, 10));
    EXPECT_EQ(socket.errorText, "getaddrinfo failed for 127.0.0.1 -1, error: 0x00002726\r\n");
    // The log holds the error and no "start to connect" line, so the step ended before any
    // connection attempt.
    EXPECT_EQ(engine.Log(), socket.errorText);
}

TEST(Connection, StopFlagEndsThePendingAbortableConnect) {
    const FullListener full;
    std::atomic<int32_t> stop{0};
    TestEngine engine;
    SmtpSocket& socket = engine.smtp.socket;
    // Up only once the kernel shows the connect pending (SYN-SENT to the full listener).
    bool pending = false;
    // The connect blocks the test's own thread, so a second thread has to raise the flag. Its wait
    // of 15 seconds ends before the connect's limit of 30, and stop is set whether or not the
    // pending connect was seen. A miss therefore shows up as a failed check on pending.
    std::thread stopper([&] {
        pending = WaitUntil([&] {
            // Matching the remote port keeps unrelated connects on the machine out. The filler's
            // own socket goes to the same port but is already established, so its state rules it
            // out.
            for (const TcpSocket& s : TcpSockets())
                if (s.state == TcpSocket::kSynSent && s.remotePort == full.port()) return true;
            return false;
        }, 15s);
        stop = 1;
    });
    const auto start = std::chrono::steady_clock::now();
    // The limit of 30 lies far above the 3 seconds allowed below, so a quick return can be put
    // down to the flag and not to the time-out.
    EXPECT_FALSE(CSmtp::OpenConnectionAbortable(socket, "127.0.0.1", full.port(), &stop, 30));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The join also orders the thread's write to the plain bool pending before the read that
    // follows.
    stopper.join();
    EXPECT_TRUE(pending);
    EXPECT_FALSE(socket.IsOpen());
    // A stop leaves the error text empty and adds nothing to the log after the start line, unlike
    // a time-out, which writes "connect timeout" to both.
    EXPECT_EQ(socket.errorText, "");
    EXPECT_LT(waited, 3s);
    EXPECT_EQ(engine.Log(), "start to connect 2, 1, 6, 0x00000000 with nonblocking mode\r\n");
}

TEST(Connection, AbortableConnectGivesUpAtTheTimeout) {
    const FullListener full;
    std::atomic<int32_t> stop{0};
    TestEngine engine;
    SmtpSocket& socket = engine.smtp.socket;
    // The flag stays 0 throughout, which leaves the time-out as the one thing that can end this
    // pending connect.
    EXPECT_FALSE(CSmtp::OpenConnectionAbortable(socket, "127.0.0.1", full.port(), &stop, 1));
    EXPECT_FALSE(socket.IsOpen());
    EXPECT_EQ(socket.errorText, "connect timeout\r\n");
    EXPECT_EQ(engine.Log(), "start to connect 2, 1, 6, 0x00000000 with nonblocking mode\r\nconnect timeout\r\n");
}

// A host that drops SYNs (here: a listener whose accept queue is full) is given up at the
// session's time-out, not after the system's two minutes.
TEST(Connection, PlainConnectEndsAtTheTimeout) {
    const FullListener full;
    TestEngine engine("127.0.0.1 " + std::to_string(full.port()));
    CSmtp& smtp = engine.smtp;
    smtp.timeoutMs = 1000;
    EXPECT_FALSE(smtp.ConnectServers());
    // The session's error is put together from the entry being tried and the socket's own error
    // text, joined by a semicolon.
    EXPECT_EQ(smtp.lastError, "current server: 127.0.0.1 " + std::to_string(full.port()) + ";connect timeout\r\n");
    EXPECT_FALSE(smtp.socket.IsOpen());
    // The start line lacks "with nonblocking mode", which shows that the ordinary connect was used
    // here and that it keeps to the time-out as well.
    EXPECT_THAT(engine.Log(), HasSubstr("start to connect 2, 1, 6, 0x00000000\r\nconnect timeout\r\nconnect failed\r\n"));
}

// A port beyond 65535 is not read modulo 65536 by the resolver: 65536 more than a listening port
// must not reach it, whether the number comes with the entry or from the engine's port.
TEST(Connection, PortBeyondTheRangeFailsAsAnUnknownService) {
    SmtpServer server;
    // With a server on port 40000 this gives 105536, and 105536 modulo 65536 is 40000 again. A
    // number cut to 16 bits would thus reach the live server, and the connect would succeed
    // instead of failing.
    const std::string beyond = std::to_string(server.port() + 65536);
    const std::string failure = "getaddrinfo failed for 127.0.0.1 " + beyond + ", error: 0x00002726\r\n";
    // In the first pass the number stands in the entry. In the second the entry names just the
    // host, so the number is taken from smtp.port.
    for (const bool inEntry : {true, false}) {
        TestEngine engine(inEntry ? "127.0.0.1 " + beyond : "127.0.0.1");
        CSmtp& smtp = engine.smtp;
        if (!inEntry) smtp.port = server.port() + 65536;
        EXPECT_FALSE(smtp.ConnectServers());
        EXPECT_EQ(smtp.lastError, "current server: " + smtp.serverList + ";" + failure);
    }
    // A number below 1 still means the engine's port.
    TestEngine engine("127.0.0.1 0");
    // The entry's 0 is no usable port, so the connect can succeed only if this value replaces it.
    engine.smtp.port = server.port();
    EXPECT_TRUE(engine.smtp.ConnectServers()) << engine.smtp.lastError;
}

TEST(Connection, AbortableConnectReportsRefusal) {
    const ClosedPort closed;
    std::atomic<int32_t> stop{0};
    // A bare socket without an engine is enough for the static connect functions; the result is
    // then read from errorText alone.
    SmtpSocket socket;
    EXPECT_FALSE(CSmtp::OpenConnectionAbortable(socket, "127.0.0.1", closed.port(), &stop, 5));
    EXPECT_EQ(socket.errorText, "connect failed, error: 0x0000274d\r\n");
}

TEST(Connection, AbortableConnectUsedWhenOwnerHasStopFlag) {
    SmtpServer server;
    std::atomic<int32_t> stop{0};
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    // The flag's value is 0, so its presence selects the abortable connect together with
    // abortableConnect but does not stop anything.
    smtp.terminateFlag = &stop;
    smtp.abortableConnect = 1;
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    EXPECT_THAT(engine.Log(), HasSubstr("start to connect 2, 1, 6, 0x00000000 with nonblocking mode\r\nconnected\r\n"
                                        "220 peer.test Python SMTP 1.4.3\r\n"));
    // The connection is back in blocking mode for the session.
    EXPECT_EQ(fcntl(smtp.socket.handle.get(), F_GETFL) & O_NONBLOCK, 0);
    // A greeting exchanged after the switch back shows that the descriptor still serves the
    // dialogue.
    ASSERT_TRUE(smtp.SayHello()) << smtp.lastError;
}

// The flag is already up when the entries are walked. The empty log shows that neither of the two
// was started, and the error carries no "current server" prefix because no entry had become
// current.
TEST(Connection, StopFlagBeforeAnEntry) {
    std::atomic<int32_t> stop{1};
    TestEngine engine("127.0.0.1 1;127.0.0.1 2");
    engine.smtp.terminateFlag = &stop;
    EXPECT_FALSE(engine.smtp.ConnectServers());
    EXPECT_EQ(engine.smtp.lastError, "terminated!");
    EXPECT_EQ(engine.Log(), "");
}

TEST(Connection, CloseSocketClosesOnce) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers());
    // The number has to be saved before the close, because the handle no longer gives it
    // afterwards. fcntl on a closed descriptor returns -1, which proves that the descriptor itself
    // was closed and not just forgotten.
    const int fd = smtp.socket.handle.get();
    CSmtp::CloseSocket(smtp.socket);
    EXPECT_FALSE(smtp.socket.IsOpen());
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    // Closing twice must do nothing the second time, as the kernel may already have given the old
    // number to another file. The steps and sends after it must then report failure.
    CSmtp::CloseSocket(smtp.socket);
    EXPECT_FALSE(smtp.SayHello());
    EXPECT_EQ(smtp.lastError, "socket error");
    EXPECT_EQ(smtp.SendOnce("x", 1), -1);
    EXPECT_FALSE(smtp.SendAll("x", 1));
}

// The proxy itself is connected first; a proxy that cannot be reached fails the entry.
TEST(Connection, UnreachableProxyFailsTheEntry) {
    const ClosedPort closed;
    // Port 2525 is the mail server's and plays no part in the failure: the error names the proxy
    // where a direct connection would name the current server.
    TestEngine engine("127.0.0.1 2525");
    CSmtp& smtp = engine.smtp;
    smtp.proxyServer = "127.0.0.1";
    smtp.proxyPort = closed.port();
    EXPECT_FALSE(smtp.ConnectServers());
    EXPECT_EQ(smtp.lastError, "Proxy Server: 127.0.0.1;connect failed, error: 0x0000274d\r\n");
    EXPECT_THAT(engine.Log(), HasSubstr("start to connect proxy 127.0.0.1 " + std::to_string(closed.port()) + " ...\r\n"));
}

// Ports 25 and 587 are kept and use STARTTLS. The other ports tried here end up at 465 with TLS
// from the first byte, so 2525 is replaced and 465 stays.
TEST(Connection, EnableSslChoosesPortAndMode) {
    struct Case {
        int32_t port;
        int32_t port_after;
        int32_t startTls;
    };
    for (const Case& c : {Case{25, 25, 1}, Case{587, 587, 1}, Case{2525, 465, 0}, Case{465, 465, 0}}) {
        CSmtp smtp;
        smtp.port = c.port;
        // The field starts at the opposite of the expected value, for example 0 where 1 is
        // expected, so an EnableSsl that left it alone would fail the check.
        smtp.startTls = 1 - c.startTls;
        EXPECT_TRUE(smtp.EnableSsl());
        EXPECT_EQ(smtp.sslEnabled, 1);
        EXPECT_EQ(smtp.port, c.port_after) << c.port;
        EXPECT_EQ(smtp.startTls, c.startTls) << c.port;
        smtp.DisableSsl();
        EXPECT_EQ(smtp.sslEnabled, 0);
        // DisableSsl does not bring back the earlier port: after 2525 was moved to 465, it stays
        // 465.
        EXPECT_EQ(smtp.port, c.port_after);
    }
}

TEST(ReceivedHeader, OnlyForDirectDelivery) {
    CSmtp smtp;
    // The space, the CR and the LF each become a dot, giving "My.Host..X". Otherwise the name
    // could break the header and add a line of its own to the message.
    smtp.computerName = "My Host\r\nX";
    std::string text = "Subject: x\r\n\r\nbody";
    smtp.InsertReceivedHeader(text);
    EXPECT_EQ(text, "Subject: x\r\n\r\nbody");
    smtp.directDelivery = 1;
    smtp.InsertReceivedHeader(text);
    // The date is that of the run, so it is matched by shape. The pattern has to cover the whole
    // text, which also pins the header's place before the existing Subject line.
    EXPECT_THAT(text, ::testing::MatchesRegex(
                          "Received: from My\\.Host\\.\\.X\\[127\\.0\\.0\\.1\\] by My\\.Host\\.\\.X\\[127\\.0\\.0\\.1\\]\r\n"
                          "  \\(SMTPD32\\); [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} [+-][0-9]{4}\r\n"
                          "Subject: x\r\n\r\nbody"));
}

}  // namespace
}  // namespace quillpost::test
