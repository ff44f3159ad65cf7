// The dialogue steps against a scripted peer, asserting the exact lines the client sent: the
// HELO/EHLO choice and name, RSET in place of the greeting, how each step judges its reply, QUIT,
// and how the message text is split into commands.
#include "platform/system/system_info.h"
#include "smtp/smtp_engine.h"
#include "tests/peers/scripted_peer.h"
#include "tests/smtp/engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using Peer = ScriptedPeer;

// Greets, answers the client's first line with reply and records what the client sent.
std::vector<std::string> FirstLine(const std::function<void(CSmtp&)>& setup, const std::string& reply,
                                   bool expected, const std::function<bool(CSmtp&)>& step) {
    // The peer follows its steps in order: greeting, one line from the client, one reply. The
    // greeting has to come first because ConnectServer reads it before the step under test runs.
    Peer peer({Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Send(reply)});
    TestEngine engine;
    // Settings are applied before the connection is opened; whatever must not affect the connect
    // belongs in step instead.
    setup(engine.smtp);
    EXPECT_TRUE(engine.smtp.ConnectServer(peer.entry())) << engine.smtp.lastError;
    EXPECT_EQ(step(engine.smtp), expected) << engine.smtp.lastError;
    // The client's side is closed before the transcript is read, so nothing more can be added to
    // what the peer recorded.
    engine.smtp.CloseSocket(engine.smtp.socket);
    return peer.Transcript();
}

// Gives SayHello the signature that FirstLine expects of a step.
bool Hello(CSmtp& smtp) { return smtp.SayHello(); }

struct HelloChoice {
    const char* name;
    std::function<void(CSmtp&)> setup;
    // A std::string and not a literal pointer, because some expected commands are built at run
    // time, such as the one with 126 letters.
    std::string command;
};

class HelloCommand : public ::testing::TestWithParam<HelloChoice> {};

TEST_P(HelloCommand, ChosenBySettings) {
    // The peer accepts whichever greeting arrives, so the row's command is what decides the test.
    EXPECT_THAT(FirstLine(GetParam().setup, "250 ok\r\n", true, Hello), ElementsAre(GetParam().command));
}

// A user name and a password count only together; either one alone still gives HELO. DSN flags of
// 1 ask for EHLO, while 0x80000002, negative as a signed 32-bit value, does not. The RSET flag
// wins over DSN flags set at the same time. Escaping turns "h\r\nQUIT" into h%0d%0aQUIT, so a
// computer name cannot start a second command. A name too long after escaping is replaced as a
// whole, not cut.
INSTANTIATE_TEST_SUITE_P(
    Settings, HelloCommand,
    ::testing::Values(
        HelloChoice{"Plain", [](CSmtp&) {}, "HELO client.test\r\n"},
        HelloChoice{"UserWithoutPassword", [](CSmtp& s) { s.userName = "u"; }, "HELO client.test\r\n"},
        HelloChoice{"PasswordWithoutUser", [](CSmtp& s) { s.password = "p"; }, "HELO client.test\r\n"},
        HelloChoice{"Credentials", [](CSmtp& s) { s.userName = "u", s.password = "p"; }, "EHLO client.test\r\n"},
        HelloChoice{"DsnBit", [](CSmtp& s) { s.dsnFlags = 0x01; }, "EHLO client.test\r\n"},
        HelloChoice{"DsnNegative", [](CSmtp& s) { s.dsnFlags = 0x80000002; }, "HELO client.test\r\n"},
        HelloChoice{"RsetFlag", [](CSmtp& s) { s.specialFlags = 0x800, s.dsnFlags = 1; }, "RSET\r\n"},
        HelloChoice{"LocalIp", [](CSmtp& s) { s.computerName = "LocalIP"; }, "HELO 127.0.0.1\r\n"},
        HelloChoice{"SpaceEscaped", [](CSmtp& s) { s.computerName = "My Host"; }, "HELO My%20Host\r\n"},
        HelloChoice{"LineBreakEscaped", [](CSmtp& s) { s.computerName = "h\r\nQUIT"; }, "HELO h%0d%0aQUIT\r\n"},
        HelloChoice{"LongestKept", [](CSmtp& s) { s.computerName = std::string(126, 'n'); },
                    "HELO " + std::string(126, 'n') + "\r\n"},
        // The limit applies to the escaped name: 42 spaces escape to 126 characters, 43 to 129.
        HelloChoice{"EscapedLongestKept", [](CSmtp& s) { s.computerName = std::string(42, ' '); },
                    "HELO " + [] { std::string e; for (int i = 0; i < 42; ++i) e += "%20"; return e; }() + "\r\n"},
        HelloChoice{"EscapedTooLong", [](CSmtp& s) { s.computerName = std::string(43, ' '); },
                    "HELO quillpost.local\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both flags are set inside the step, after the connection stands, so the scripted peer can stay
// in plain text. With no credentials and no DSN flags, the TLS settings alone account for the
// EHLO.
TEST(HelloCommand, TlsWithStartTlsAsksForEhlo) {
    const auto transcript = FirstLine([](CSmtp&) {}, "250 ok\r\n", true, [](CSmtp& smtp) {
        smtp.sslEnabled = 1;
        smtp.startTls = 1;
        return smtp.SayHello();
    });
    EXPECT_THAT(transcript, ElementsAre("EHLO client.test\r\n"));
}

TEST(HelloCommand, DefaultNameIsTheComputerNameInLowerCase) {
    // The expected name is built from the machine's own: a name without a dot gets a suffix and
    // the result is put in lower case, so BUILD7 becomes build7.local. The length limit is applied
    // last, to the name with its suffix.
    std::string name = ComputerName();
    if (name.empty()) name = "QuillpostObj.Local";
    if (name.find('.') == std::string::npos) name += ".Local";
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char beyond ASCII can have.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The test engine comes with the name client.test, so it has to be cleared for the default to
    // apply.
    const auto transcript = FirstLine([](CSmtp& s) { s.computerName.clear(); }, "250 ok\r\n", true, Hello);
    EXPECT_THAT(transcript, ElementsAre("HELO " + (name.size() < 127 ? name : "quillpost.local") + "\r\n"));
}

// A refused EHLO ends the step: no HELO follows it.
TEST(HelloCommand, RefusedEhloIsNotRetried) {
    // The DSN flag brings on the EHLO, and the false makes FirstLine require that SayHello itself
    // reports the failure.
    const auto transcript =
        FirstLine([](CSmtp& s) { s.dsnFlags = 1; }, "502 5.5.1 not implemented\r\n", false, Hello);
    EXPECT_THAT(transcript, ElementsAre("EHLO client.test\r\n"));
}

struct Verdict {
    const char* name;
    std::function<bool(CSmtp&)> step;
    const char* reply;
    bool success;
    // Compared as a whole: "Server says: " and the reply with its line break. The RcptTo rows also
    // append the recipient, for a success as well as for a refusal.
    const char* lastError;
    const char* dataGoAhead = nullptr;  // for the end of data: the reply to DATA, before the text
};

class ReplyVerdict : public ::testing::TestWithParam<Verdict> {};

TEST_P(ReplyVerdict, StepJudgesItsReply) {
    const Verdict& test = GetParam();
    // For EndOfData250 the script becomes greeting, DATA line, "354 go", message text, "250 2.0.0
    // queued". Rows without dataGoAhead skip the middle pair, so in DataNot354 the refusal is the
    // answer to DATA itself.
    std::vector<Peer::Step> script{Peer::Send("220 peer.test\r\n"), Peer::ExpectLine()};
    if (test.dataGoAhead) script.insert(script.end(), {Peer::Send(test.dataGoAhead), Peer::ExpectData()});
    script.push_back(Peer::Send(test.reply));
    Peer peer(script);
    TestEngine engine;
    ASSERT_TRUE(engine.smtp.ConnectServer(peer.entry()));
    EXPECT_EQ(test.step(engine.smtp), test.success);
    // The text is checked for accepted steps too, since a success also leaves the server's reply
    // in lastError.
    EXPECT_EQ(engine.smtp.lastError, test.lastError);
}

// The code at the start of the reply decides, not a number further on: "550 not 250" fails, and so
// does the 554 reply whose id 32507 contains the digits 250. A code also has to end after three
// digits, so "2500 no code" is no 250. MailFrom accepts a 354 but not a 450.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyVerdict,
    ::testing::Values(
        Verdict{"MailFrom354", [](CSmtp& s) { return s.MailFrom("a@x.test"); }, "354 odd but fine\r\n", true,
                "Server says: 354 odd but fine\r\n"},
        Verdict{"MailFrom450", [](CSmtp& s) { return s.MailFrom("a@x.test"); }, "450 later\r\n", false,
                "Server says: 450 later\r\n"},
        Verdict{"RcptTo251", [](CSmtp& s) { return s.RcptTo("b@y.test"); }, "251 forwarded\r\n", true,
                "Server says: 251 forwarded\r\n; <b@y.test>"},
        Verdict{"RcptTo550Mentioning250", [](CSmtp& s) { return s.RcptTo("b@y.test"); }, "550 not 250\r\n", false,
                "Server says: 550 not 250\r\n; <b@y.test>"},
        Verdict{"Reset250", [](CSmtp& s) { return s.Reset(); }, "250 2.0.0 flushed\r\n", true,
                "Server says: 250 2.0.0 flushed\r\n"},
        Verdict{"Reset500Mentioning250", [](CSmtp& s) { return s.Reset(); }, "500 but 250 too\r\n", false,
                "Server says: 500 but 250 too\r\n"},
        Verdict{"Reset2500", [](CSmtp& s) { return s.Reset(); }, "2500 no code\r\n", false,
                "Server says: 2500 no code\r\n"},
        Verdict{"Reset421", [](CSmtp& s) { return s.Reset(); }, "421 closing\r\n", false, "Server says: 421 closing\r\n"},
        Verdict{"DataNot354", [](CSmtp& s) { return s.SendData("x"); }, "503 no recipients\r\n", false,
                "Server says: 503 no recipients\r\n"},
        Verdict{"EndOfData250", [](CSmtp& s) { return s.SendData("x"); }, "250 2.0.0 queued\r\n", true,
                "Server says: 250 2.0.0 queued\r\n", "354 go\r\n"},
        Verdict{"EndOfDataRejectedMentioning250", [](CSmtp& s) { return s.SendData("x"); },
                "554 5.7.1 Message rejected (id 32507)\r\n", false,
                "Server says: 554 5.7.1 Message rejected (id 32507)\r\n", "354 go\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuitCase {
    const char* name;
    // What the peer does once it has read QUIT: send a reply, or close without one.
    std::vector<Peer::Step> afterQuit;
    // Kept apart from socketOpen because the two can differ: when the peer closes without an
    // answer, Quit returns true yet leaves the socket open.
    bool result;
    bool socketOpen;
};

class QuitReply : public ::testing::TestWithParam<QuitCase> {};

TEST_P(QuitReply, ClosesOnlyOn221) {
    std::vector<Peer::Step> script{Peer::Send("220 peer.test\r\n"), Peer::ExpectLine()};
    script.insert(script.end(), GetParam().afterQuit.begin(), GetParam().afterQuit.end());
    Peer peer(script);
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    // A marker that Quit must leave alone, so that the outcome of the step before it can still be
    // read after the session has ended.
    smtp.lastError = "kept";
    EXPECT_EQ(smtp.Quit(), GetParam().result);
    EXPECT_EQ(smtp.socket.IsOpen(), GetParam().socketOpen);
    EXPECT_EQ(smtp.lastError, "kept");
    // Needed for the rows in which Quit leaves the socket open. After a 221 it is a second close,
    // which does nothing.
    smtp.CloseSocket(smtp.socket);
    EXPECT_THAT(peer.Transcript(), ElementsAre("QUIT\r\n"));
}

// A refusal returns false and keeps the connection open, even when its text contains 221 somewhere
// after the code.
INSTANTIATE_TEST_SUITE_P(Replies, QuitReply,
                         ::testing::Values(QuitCase{"Bye", {Peer::Send("221 bye\r\n")}, true, false},
                                           QuitCase{"Refused", {Peer::Send("500 what\r\n")}, false, true},
                                           QuitCase{"RefusedMentioning221", {Peer::Send("500 not 221\r\n")}, false, true},
                                           QuitCase{"NoAnswer", {Peer::Close()}, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal of DATA that happens to mention 354 must not be taken for the go-ahead: the message
// text would reach the server as commands.
TEST(SendData, RefusalMentioning354SendsNoText) {
    Peer peer({Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Send("554 no 354 for you\r\n")});
    TestEngine engine;
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
    // The message text is itself a valid command, so if it were sent after the refusal, a server
    // would take it as one more recipient.
    EXPECT_FALSE(smtp.SendData("RCPT TO:<evil@z.test>\r\n"));
    EXPECT_EQ(smtp.lastError, "Server says: 554 no 354 for you\r\n");
    smtp.CloseSocket(smtp.socket);
    EXPECT_THAT(peer.Transcript(), ElementsAre("DATA\r\n"));
}

// Below 40960 bytes the text and the end mark are one command; from 40960 on they are two. The
// server receives the same bytes either way.
TEST(SendData, SplitsAt40960Bytes) {
    // The two sizes lie on either side of the limit, so a comparison that is off by one fails in
    // one of the passes.
    for (const size_t size : {size_t{40959}, size_t{40960}}) {
        std::string text;
        while (text.size() < size) text += "a line of the message body\r\n";
        // The loop adds lines of 28 bytes and overshoots, and the cut lands inside a line: 40959
        // is 1462 lines and 23 bytes. The text therefore ends without a line break, and the end
        // mark has to bring its own.
        text.resize(size);
        Peer peer({Peer::Send("220 peer.test\r\n"), Peer::ExpectLine(), Peer::Send("354 go\r\n"), Peer::ExpectData(),
                   Peer::Send("250 done\r\n")});
        TestEngine engine;
        CSmtp& smtp = engine.smtp;
        std::vector<size_t> commandSizes;
        // A lambda passed as a plain function pointer cannot capture anything, so the vector
        // reaches the hook through the context pointer.
        smtp.callbacks = {nullptr,
                          [](void* context, BSTR* command) {
                              // SysStringLen counts characters and not bytes; the text is plain
                              // ASCII, so the two agree.
                              static_cast<std::vector<size_t>*>(context)->push_back(SysStringLen(*command));
                          },
                          &commandSizes};
        ASSERT_TRUE(smtp.ConnectServer(peer.entry()));
        ASSERT_TRUE(smtp.SendData(text)) << smtp.lastError;
        smtp.CloseSocket(smtp.socket);
        // The 6 is "DATA\r\n" and the 5 is the end mark "\r\n.\r\n". A text of 40959 bytes goes
        // out as one command of 40964; one of 40960 is followed by a separate command of 5.
        if (size < 40960)
            EXPECT_THAT(commandSizes, ElementsAre(6, size + 5));
        else
            EXPECT_THAT(commandSizes, ElementsAre(6, size, 5));
        // The peer's view is the same in both passes, so the split may change how the hook sees
        // the text but not what is delivered.
        EXPECT_THAT(peer.Transcript(), ElementsAre("DATA\r\n", text + "\r\n.\r\n"));
    }
}

}  // namespace
}  // namespace quillpost::test
