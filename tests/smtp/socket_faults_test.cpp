// The engine's send and receive paths when the system calls misbehave: a send that fails in the
// middle of the message, sends that take only a few bytes at a time, calls interrupted by signals.
#include "smtp/smtp_engine.h"
#include "smtp/socket_calls.h"
#include "tests/peers/scripted_peer.h"
#include "tests/peers/smtp_server.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/smtp/wait_probe.h"

#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using Peer = ScriptedPeer;
using namespace std::chrono_literals;

// A server that stops reading: once the socket's buffers are full no send can make progress, and
// the transfer must end at the time-out, or at once when the owner's stop flag is set.
TEST(SocketFaults, SendToAServerThatStopsReadingEnds) {
    const std::string text(32 << 20, 'x');
    for (const bool byStopFlag : {false, true}) {
        Peer peer({Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Send("354 go\r\n"), Peer::Silence(60s)});
        TestEngine engine;
        CSmtp& smtp = engine.smtp;
        std::atomic<int32_t> stop{0};
        smtp.terminateFlag = &stop;
        smtp.timeoutMs = byStopFlag ? 60000 : 1000;
        ASSERT_TRUE(smtp.ConnectServer(peer.entry())) << smtp.lastError;
        {
            // Up only once the peer has the DATA command and a send waits for room.
            std::optional<StopDuringWait> stopper;
            if (byStopFlag) stopper.emplace(stop, POLLOUT, [&] { return peer.ReceivedSoFar().size() == 1; });
            EXPECT_FALSE(smtp.SendData(text));
            if (stopper) {
                EXPECT_TRUE(stopper->RaisedDuringAWait());
            }
        }
        EXPECT_EQ(smtp.lastError, byStopFlag ? "terminated!" : "socket timeout(exact)");
        // The plain sends of tunnels and streaming owners go the same way.
        smtp.lastError.clear();
        EXPECT_FALSE(smtp.SendAll(text.data(), text.size()));
        EXPECT_EQ(smtp.SendOnce(text.data(), text.size()), -1);
        EXPECT_EQ(smtp.lastError, byStopFlag ? "terminated!" : "socket timeout(exact)");
    }
}

ssize_t FailLongSends(int fd, const void* bytes, size_t length, int flags) {
    if (length > 100) {
        errno = ECONNRESET;
        return -1;
    }
    return ::send(fd, bytes, length, flags);
}

ssize_t SevenBytesAtATime(int fd, const void* bytes, size_t length, int flags) {
    return ::send(fd, bytes, std::min<size_t>(length, 7), flags);
}

int interruptions = 0;

// Every other call of each kind is interrupted before it does anything.
template <typename Result, typename... Args>
Result Interrupted(Result (*call)(Args...), Args... args) {
    static int calls = 0;
    if (++calls % 2 == 1) {
        ++interruptions;
        errno = EINTR;
        return -1;
    }
    return call(args...);
}
ssize_t InterruptedSend(int fd, const void* b, size_t n, int f) { return Interrupted(::send, fd, b, n, f); }
ssize_t InterruptedRecv(int fd, void* b, size_t n, int f) { return Interrupted(::recv, fd, b, n, f); }
int InterruptedPoll(pollfd* fds, nfds_t count, int ms) { return Interrupted(::poll, fds, count, ms); }

TEST(SocketFaults, FailedTransferRestoresTheLog) {
    Peer peer({Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Send("354 go\r\n"), Peer::ExpectLine(),
               Peer::Send("250 reset\r\n")});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    {
        const ScopedSocketCalls failing({&FailLongSends, ActiveSocketCalls().recv, ActiveSocketCalls().poll});
        EXPECT_FALSE(smtp.SendData(std::string(500, 'm')));
    }
    EXPECT_EQ(smtp.lastError, "socket error - DATA stream");
    EXPECT_EQ(smtp.logPath, engine.dir.path() / "smtp.log");
    EXPECT_TRUE(smtp.Reset());
    EXPECT_THAT(engine.Log(), ::testing::EndsWith("DATA\r\n354 go\r\n[DATA]\r\nRSET\r\n250 reset\r\n"));
}

// Short sends are carried on; the log holds exactly the bytes that left, piece by piece.
TEST(SocketFaults, ShortSendsDeliverEveryByte) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.logLevel = 0;
    const std::string text = "Subject: short sends\r\n\r\n.dot line\r\nend";
    const ScopedSocketCalls shortSends({&SevenBytesAtATime, ActiveSocketCalls().recv, ActiveSocketCalls().poll});
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test") &&
                smtp.SendData(text))
        << smtp.lastError;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, text + "\r\n");
    EXPECT_THAT(engine.Log(), ::testing::HasSubstr("\r\nSubject: short sends\r\n\r\n..dot line\r\nend\r\n.\r\n250 "));
}

TEST(SocketFaults, InterruptedCallsAreRepeated) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    interruptions = 0;
    const ScopedSocketCalls interrupted({&InterruptedSend, &InterruptedRecv, &InterruptedPoll});
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test") &&
                smtp.SendData("Subject: interrupted\r\n\r\nx"))
        << smtp.lastError;
    EXPECT_GT(interruptions, 10);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].rcptTos, ElementsAre("b@y.test"));
}

}  // namespace
}  // namespace quillpost::test
