// Reading replies against a scripted peer: greetings and EHLO replies split across segments, a
// refused greeting, a NUL byte, a line without end, a silent server and the stop flag.
#include "smtp/smtp_engine.h"
#include "tests/peers/scripted_peer.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/smtp/wait_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Peer = ScriptedPeer;
using namespace std::chrono_literals;

// The parameter is how the peer cuts its bytes up for sending. The replies and the expected
// results are the same for each value, so a failure under only one of them points to how the
// engine joins reads together.
class MultiLineReplies : public ::testing::TestWithParam<Delivery> {};

TEST_P(MultiLineReplies, GreetingAndEhloAcrossSegments) {
    const std::string greeting = "220-peer.test first line\r\n220-second\r\n220 ready\r\n";
    const std::string ehlo = "250-peer.test\r\n250-SIZE 1000\r\n250-AUTH LOGIN PLAIN\r\n250 HELP\r\n";
    Peer peer({Peer::Send(greeting), Peer::ExpectLine(), Peer::Send(ehlo)}, GetParam());
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    // This makes SayHello send EHLO, which the transcript below checks; an engine left at its
    // defaults greets with HELO.
    smtp.dsnFlags = 1;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry())) << smtp.lastError;
    // lastError holds the whole reply after a success too, continuation lines and line ends
    // included, so comparing it shows that no segment was lost or read twice.
    EXPECT_EQ(smtp.lastError, "Server says: " + greeting);
    ASSERT_TRUE(smtp.SayHello()) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: " + ehlo);
    smtp.CloseSocket(smtp.socket);
    EXPECT_THAT(peer.Transcript(), ElementsAre("EHLO client.test\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Deliveries, MultiLineReplies,
                         ::testing::Values(Delivery::kWhole, Delivery::kPerLine, Delivery::kPerByte),
                         [](const auto& info) {
                             return std::string(info.param == Delivery::kWhole     ? "Whole"
                                                : info.param == Delivery::kPerLine ? "PerLine"
                                                                                   : "PerByte");
                         });

// A segment that ends inside the final line: the line is judged once it is complete, so its rest
// is not taken for the next reply.
TEST(Replies, FinalLineSplitInsideIsReadToItsEnd) {
    // The first piece ends in "220 rea", which already has the code and the space that mark a
    // final line. Judging it there would end the greeting early and leave "dy\r\n" to be read as
    // the reply to EHLO. The pauses keep the pieces from arriving in one read.
    Peer peer({Peer::Send("220-peer.test\r\n220 rea"), Peer::Silence(100ms), Peer::Send("dy\r\n"), Peer::ExpectLine(),
               Peer::Send("250-peer.test\r\n250 HE"), Peer::Silence(100ms), Peer::Send("LP\r\n"), Peer::ExpectLine(),
               Peer::Send("250 OK\r\n")});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    smtp.dsnFlags = 1;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry())) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: 220-peer.test\r\n220 ready\r\n");
    ASSERT_TRUE(smtp.SayHello()) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: 250-peer.test\r\n250 HELP\r\n");
    // A third reply is read to show that nothing of the split EHLO reply, such as "LP\r\n", was
    // left in front of it.
    ASSERT_TRUE(smtp.MailFrom("a@x.test")) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: 250 OK\r\n");
}

struct GreetingCase {
    const char* name;
    std::string bytes;
    bool connects;
    std::string lastError;  // "<entry>" stands for the server entry
};

class Greetings : public ::testing::TestWithParam<GreetingCase> {};

TEST_P(Greetings, JudgedLineByLine) {
    const GreetingCase& test = GetParam();
    // The silence outlasts the one-second time-out set below, so an unfinished greeting ends by
    // the time-out and not because the peer closed.
    Peer peer({Peer::Send(test.bytes), Peer::Silence(3s)});
    TestEngine engine;
    engine.smtp.timeoutMs = 1000;
    EXPECT_EQ(engine.smtp.ConnectServer(peer.entry()), test.connects);
    std::string expected = test.lastError;
    // The table is built before any peer runs, so the entry is filled in here; 7 is the length of
    // "<entry>".
    if (const size_t at = expected.find("<entry>"); at != std::string::npos) expected.replace(at, 7, peer.entry());
    EXPECT_EQ(engine.smtp.lastError, expected);
}

// A continuation line doesn't settle the verdict: "220-hello" followed by "421 busy" is a refusal.
// The NUL case passes its length, 15, because a string built from the bare literal would stop at
// the NUL. The last two cases never end their line, so even one starting with "220 " is not
// accepted and the wait times out.
INSTANTIATE_TEST_SUITE_P(
    Cases, Greetings,
    ::testing::Values(
        GreetingCase{"Refused", "554 5.3.2 go away\r\n", false, "Server says: 554 5.3.2 go away\r\n"},
        GreetingCase{"RefusedAfterContinuation", "220-hello\r\n421 busy\r\n", false,
                     "Server says: 220-hello\r\n421 busy\r\n"},
        GreetingCase{"Plain", "220 ok\r\n", true, "Server says: 220 ok\r\n"},
        GreetingCase{"NulBecomesSpace", std::string("220 peer\0test\r\n", 15), true, "Server says: 220 peer test\r\n"},
        GreetingCase{"EndlessLine", std::string(3000, 'x'), false, "socket timeout to connect <entry>"},
        GreetingCase{"LineEndNeverComes", "220 no line end", false, "socket timeout to connect <entry>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Replies, NulByteIsLoggedAsWarning) {
    // The length 11 counts both NULs and the line end. Each NUL gets its own warning, logged ahead
    // of the cleaned line.
    Peer peer({Peer::Send(std::string("220 a\0b\0c\r\n", 11))});
    TestEngine engine;
    ASSERT_TRUE(engine.smtp.ConnectServer(peer.entry()));
    EXPECT_THAT(engine.Log(), HasSubstr("connected\r\nWarnning: null found\r\nWarnning: null found\r\n220 a b c\r\n"));
}

// 3000 bytes arrive as one 2048-byte read and one more: the reply is over its ceiling.
TEST(Replies, ReplyLongerThan2048BytesFails) {
    Peer peer({Peer::Send("220 ok\r\n"), Peer::ExpectLine(), Peer::Send(std::string(3000, 'y')), Peer::Silence(3s)});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    EXPECT_FALSE(smtp.SayHello());
    EXPECT_EQ(smtp.lastError, "socket error");
}

// A peer that never sends its final line is cut off instead of growing the reply without end.
TEST(Replies, EndlessContinuationLinesAreRefused) {
    // Each line is 22 bytes with a three-digit code, so the loop stops after 4546 lines, at 100012
    // bytes, none of them a final line.
    const auto flood = [](const std::string& code) {
        std::string lines;
        while (lines.size() < 100000) lines += code + "-more of the same\r\n";
        return lines;
    };
    // The flood comes once as the greeting, where ConnectServer must fail, and once as the EHLO
    // reply, where the connection stands and SayHello must fail.
    for (const bool greeting : {true, false}) {
        const std::string code = greeting ? "220" : "250";
        Peer peer(greeting ? std::vector{Peer::Send(flood(code)), Peer::Silence(3s)}
                           : std::vector{Peer::Send("220 ok\r\n"), Peer::ExpectLine(), Peer::Send(flood(code)),
                                         Peer::Silence(3s)});
        TestEngine engine;
        CSmtp& smtp = engine.smtp;
        EXPECT_EQ(smtp.ConnectServer(peer.entry()), !greeting);
        if (!greeting) {
            EXPECT_FALSE(smtp.SayHello());
        }
        EXPECT_THAT(smtp.lastError, ::testing::StartsWith("Server says: " + code + "-more")) << code;
        // The limit lies below the 100012 bytes sent, so passing shows that the engine gave up
        // before taking in the whole flood.
        EXPECT_LT(smtp.lastError.size(), 80000u) << code;
    }
}

TEST(Replies, SilentServerTimesOut) {
    // Five seconds of silence exceed the four allowed below, so the peer's closing can't be what
    // ends the wait.
    Peer peer({Peer::Send("220 ok\r\n"), Peer::ExpectLine(), Peer::Silence(5s)});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    smtp.timeoutMs = 2000;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    // The clock starts after the connection is made, so only the wait for the EHLO reply is
    // measured.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(smtp.SayHello());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(smtp.lastError, "socket timeout(exact)");
    // Whole seconds counted from the last data: two full seconds at least, less than four.
    EXPECT_GE(waited, 2s);
    EXPECT_LT(waited, 4s);
}

TEST(Replies, StopFlagEndsTheWait) {
    Peer peer({Peer::Send("220 ok\r\n"), Peer::ExpectLine(), Peer::Silence(10s)});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    // Both this time-out and the peer's ten seconds of silence lie well beyond the five seconds
    // allowed below, which leaves the flag as the cause of an early return.
    smtp.timeoutMs = 60000;
    std::atomic<int32_t> stop{0};
    smtp.terminateFlag = &stop;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    // Up only once the peer has the EHLO and the engine waits for its reply.
    StopDuringWait stopper(stop, POLLIN, [&] { return peer.ReceivedSoFar().size() == 1; });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(smtp.SayHello());
    const auto waited = std::chrono::steady_clock::now() - start;
    // Without this check the test could pass with a flag raised before or after the wait, which
    // would not show that a wait in progress is ended.
    EXPECT_TRUE(stopper.RaisedDuringAWait());
    EXPECT_EQ(smtp.lastError, "terminated!");
    EXPECT_LT(waited, 5s);
    // The flag is still up, so the next step fails in the same way.
    EXPECT_FALSE(smtp.MailFrom("a@x.test"));
    EXPECT_EQ(smtp.lastError, "terminated!");
}

TEST(Replies, ClosedConnectionFailsTheRead) {
    Peer peer({Peer::Send("220 ok\r\n"), Peer::ExpectLine(), Peer::Close()});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    EXPECT_FALSE(smtp.SayHello());
    // A close gives this text, not the "socket timeout(exact)" of a server that stays connected
    // but silent.
    EXPECT_EQ(smtp.lastError, "socket error");
}

}  // namespace
}  // namespace quillpost::test
