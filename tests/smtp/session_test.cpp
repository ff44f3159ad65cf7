// Whole SMTP sessions of the engine against a real server (aiosmtpd on loopback): what the server
// received, what the engine reports when the server refuses, and what goes into the log.
#include "smtp/smtp_engine.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/smtp_server.h"
#include "tests/smtp/engine_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The text has no line break at its end, so the end mark sent after it supplies one: the server's
// data is this text plus CRLF. No line starts with a dot, so dot stuffing leaves the bytes as they
// are.
constexpr const char* kMessage =
    "From: a@x.test\r\nTo: b@y.test\r\nSubject: hello\r\n\r\nfirst line\r\nsecond line";

// Runs a session up to the point where SendData can follow. It stops at the first step that fails,
// so lastError still tells of that step when the caller prints it. An empty recipient list returns
// true with just the sender given.
bool Envelope(CSmtp& smtp, const std::string& from, const std::vector<std::string>& to) {
    if (!smtp.ConnectServers() || !smtp.SayHello() || !smtp.MailFrom(from)) return false;
    for (const auto& address : to)
        if (!smtp.RcptTo(address)) return false;
    return true;
}

TEST(SmtpSession, DeliversEnvelopeAndTextAsSent) {
    SmtpServer server;
    // Built from the server's entry and therefore declared after it; at the end of the scope the
    // engine is destroyed first, while its server still exists.
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test", "c@y.test"})) << smtp.lastError;
    ASSERT_TRUE(smtp.SendData(kMessage)) << smtp.lastError;
    // lastError is filled on success too: it holds the latest reply behind "Server says: ", with
    // the reply's own CRLF kept.
    EXPECT_EQ(smtp.lastError, "Server says: 250 2.0.0 OK queued as 0001\r\n");
    EXPECT_TRUE(smtp.Quit());
    // Quit has to close the socket as well as end the dialogue.
    EXPECT_FALSE(smtp.socket.IsOpen());

    const auto received = server.Transactions();
    // This must be an ASSERT: with an empty list the test has to stop before received[0] is read.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].helo, "client.test");
    EXPECT_EQ(received[0].mailFrom, "a@x.test");
    EXPECT_THAT(received[0].rcptTos, ElementsAre("b@y.test", "c@y.test"));
    EXPECT_TRUE(received[0].mailOptions.empty());
    // raw is what came over the wire, end mark included; data is the message after the server has
    // removed the end mark and undone the dot stuffing. Checking both tells a framing error from a
    // changed text.
    EXPECT_EQ(received[0].raw, std::string(kMessage) + "\r\n.\r\n");
    EXPECT_EQ(received[0].data, std::string(kMessage) + "\r\n");
}

TEST(SmtpSession, KeptConnectionCarriesASecondMessageAfterReset) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test"}));
    ASSERT_TRUE(smtp.SendData("Subject: one\r\n\r\n1"));
    // RSET clears the envelope but leaves the connection and the greeting in force, which is why
    // the next line starts straight at MAIL FROM.
    ASSERT_TRUE(smtp.Reset()) << smtp.lastError;
    EXPECT_EQ(smtp.lastError, "Server says: 250 OK\r\n");
    ASSERT_TRUE(smtp.MailFrom("d@x.test") && smtp.RcptTo("e@y.test") && smtp.SendData("Subject: two\r\n\r\n2"));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].mailFrom, "d@x.test");
    EXPECT_THAT(received[1].rcptTos, ElementsAre("e@y.test"));
    EXPECT_EQ(received[1].data, "Subject: two\r\n\r\n2\r\n");
}

// One way for the server to refuse, with the step at which the engine must notice it and the exact
// text it must leave.
struct Refusal {
    const char* name;
    std::vector<std::string> serverArgs;
    int failingStep;  // 0 MAIL FROM, 1 RCPT TO, 2 DATA
    // Compared in full. For a refused recipient the engine appends "; " and the address in
    // brackets after the reply's CRLF, so the caller can tell which recipient it was.
    const char* lastError;
};

class SmtpRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SmtpRefusal, StepFailsWithTheServersReply) {
    const Refusal& refusal = GetParam();
    SmtpServer server(refusal.serverArgs);
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
    // A braced list is evaluated from left to right, so the commands leave in SMTP order. The
    // guards skip whatever follows the failing step, which keeps its reply in lastError. With
    // failingStep 1, MailFrom and RcptTo run, SendData does not, and the array is true, false,
    // false.
    const bool steps[] = {smtp.MailFrom("a@x.test"), refusal.failingStep > 0 && smtp.RcptTo("bad@y.test"),
                          refusal.failingStep > 1 && smtp.SendData(kMessage)};
    // The steps before the refusal must have passed, or the failure checked below could come from
    // an earlier cause. For step 0 the loop has nothing to check.
    for (int step = 0; step < refusal.failingStep; ++step) EXPECT_TRUE(steps[step]) << step;
    EXPECT_FALSE(steps[refusal.failingStep]);
    EXPECT_EQ(smtp.lastError, refusal.lastError);
    EXPECT_TRUE(server.Transactions().empty());
}

// DataCommand and Message share step 2 because SendData covers both exchanges: the reply to DATA
// itself and the reply after the end mark. The names become part of the test names, so they must
// be unique and without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Replies, SmtpRefusal,
    ::testing::Values(
        Refusal{"Sender", {"--refuse-sender", "a@x.test"}, 0, "Server says: 553 5.7.1 Sender address rejected\r\n"},
        Refusal{"Recipient",
                {"--reject-rcpt", "bad@y.test"},
                1,
                "Server says: 550 5.1.1 Recipient address rejected\r\n; <bad@y.test>"},
        Refusal{"DataCommand", {"--refuse-data", "554 5.3.0 no data today"}, 2, "Server says: 554 5.3.0 no data today\r\n"},
        Refusal{"Message", {"--refuse-message", "552 5.3.4 message too big"}, 2,
                "Server says: 552 5.3.4 message too big\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpSession, FallsThroughToTheNextServerEntry) {
    SmtpServer server;
    const ClosedPort closed;
    const std::string dead = "127.0.0.1 " + std::to_string(closed.port());
    // The doubled semicolon makes an empty entry between the two. It must be passed over silently:
    // the log below shows two attempts, not three.
    TestEngine engine(dead + ";;" + server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers()) << smtp.lastError;
    // The host is kept without its port. The dead entry has the same host, so it is the log that
    // shows which entry answered.
    EXPECT_EQ(smtp.currentHost, "127.0.0.1");
    // The whole log is compared, with the changing dates masked, so an additional attempt or a
    // different order would fail. Each attempt opens with its own date line, and the greeting is
    // logged right after the connection.
    EXPECT_EQ(engine.LogWithoutDates(),
              "DATE: <date>\r\n"
              "start to connect " + dead + " ...\r\n"
              "start to connect 2, 1, 6, 0x00000000\r\n"
              "connect failed, error: 0x0000274d\r\n"
              "connect failed\r\n"
              "DATE: <date>\r\n"
              "start to connect " + server.entry() + " ...\r\n"
              "start to connect 2, 1, 6, 0x00000000\r\n"
              "connected\r\n"
              "220 peer.test Python SMTP 1.4.3\r\n");
}

TEST(SmtpSession, NoEntryAnswersLeavesTheLastFailure) {
    const ClosedPort first;
    const ClosedPort second;
    const std::string last = "127.0.0.1 " + std::to_string(second.port());
    TestEngine engine("127.0.0.1 " + std::to_string(first.port()) + ";" + last);
    EXPECT_FALSE(engine.smtp.ConnectServers());
    // Just the second entry is named: the failure of the first has been replaced, not added to.
    EXPECT_EQ(engine.smtp.lastError, "current server: " + last + ";connect failed, error: 0x0000274d\r\n");
}

// A port below 1, or no number after the space, means the engine's port.
TEST(SmtpSession, EntryWithoutUsablePortTakesTheDefault) {
    SmtpServer server;
    for (const char* suffix : {"", " 0", " smtp", " -5"}) {
        // A fresh engine for each suffix keeps the log to one attempt, so the search below cannot
        // match a line from an earlier turn.
        TestEngine engine;
        // The server listens on the engine's port, so the connection succeeds only if the entry's
        // own suffix is set aside.
        engine.smtp.port = server.port();
        EXPECT_TRUE(engine.smtp.ConnectServer("127.0.0.1" + std::string(suffix))) << suffix << engine.smtp.lastError;
        EXPECT_THAT(engine.Log(), HasSubstr("start to connect 127.0.0.1 " + std::to_string(server.port()) + " ...\r\n"));
    }
}

// The port after the last space is read as the C library reads a decimal number: blanks before it,
// a sign and trailing text do not keep it from counting. The default port is closed, so only the
// entry's own port can connect.
TEST(SmtpSession, EntryPortIsReadAsADecimalNumber) {
    SmtpServer server;
    const ClosedPort closed;
    const std::string port = std::to_string(server.port());
    // With port 2525 the suffixes are " 2525", " +2525", a space and a tab before 2525, and "
    // 2525x"; all must give 2525. The loop keeps the list's strings alive, so the reference stays
    // valid.
    for (const std::string& suffix : {" " + port, " +" + port, " \t" + port, " " + port + "x"}) {
        TestEngine engine;
        engine.smtp.port = closed.port();
        EXPECT_TRUE(engine.smtp.ConnectServer("127.0.0.1" + suffix)) << suffix << engine.smtp.lastError;
        // The log shows the number that was read, not the suffix as written: the sign, the tab and
        // the trailing x are gone.
        EXPECT_THAT(engine.Log(), HasSubstr("start to connect 127.0.0.1 " + port + " ...\r\n")) << suffix;
    }
}

TEST(SmtpSession, LinesBeginningWithADotArriveWhole) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    // Covers a dot before text, two dots, a dot alone in the middle and a dot alone at the end
    // without CRLF. Sent unchanged, the fifth line would end the message early.
    const std::string text = "Subject: dots\r\n\r\n.leading dot\r\n..two dots\r\n.\r\nafter the lone dot\r\n.";
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test"}));
    ASSERT_TRUE(smtp.SendData(text)) << smtp.lastError;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, text + "\r\n");
    // Each line that begins with a dot gains one: one becomes two, two become three. The final
    // lone dot becomes ".." and then meets the end mark's leading CRLF, so it is still a line of
    // its own.
    EXPECT_EQ(received[0].raw,
              "Subject: dots\r\n\r\n..leading dot\r\n...two dots\r\n..\r\nafter the lone dot\r\n..\r\n.\r\n");
}

// Messages of 40960 bytes and more leave as the text and a separate end mark; the server sees the
// same bytes either way.
TEST(SmtpSession, LargeMessageIsStuffedAndArrivesWhole) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    std::string text = "Subject: large\r\n\r\n";
    while (text.size() < 300000) text += ".line of the body that starts with a dot and runs on to seventy\r\n";
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test"}));
    ASSERT_TRUE(smtp.SendData(text)) << smtp.lastError;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    // The server takes one dot off each stuffed line, so this equality fails if a single line was
    // missed or stuffed twice.
    EXPECT_EQ(received[0].data, text + "\r\n");
}

struct DsnCase {
    // Read from the table below, 0x02 asks for SUCCESS, 0x04 and 0x08 together for FAILURE,DELAY,
    // and 0x10 for NEVER.
    uint32_t flags;
    std::string address;
    const char* command;  // the RCPT TO line as sent
    std::vector<std::string> recorded;  // as the server records the parameters
};

class SmtpDsn : public ::testing::TestWithParam<DsnCase> {};

TEST_P(SmtpDsn, RcptToCarriesTheNotifyParameters) {
    const DsnCase& dsn = GetParam();
    SmtpServer server({"--advertise", "DSN"});
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    // Must be set before the session starts: the greeting depends on it as well as RCPT TO.
    smtp.dsnFlags = dsn.flags;
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {dsn.address})) << smtp.lastError;
    ASSERT_TRUE(smtp.SendData(kMessage)) << smtp.lastError;
    const std::string log = engine.Log();
    // Any row's flags, even 0x01 which adds no parameter, must turn the greeting from HELO into
    // EHLO; without EHLO a server need not accept parameters.
    EXPECT_THAT(log, HasSubstr("EHLO client.test\r\n"));
    // The CRLF in front and the one that ends the command pin down the whole line, so the 0x01 row
    // also proves that nothing follows the address.
    EXPECT_THAT(log, HasSubstr(std::string("\r\n") + dsn.command));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].rcptTos, ElementsAre(dsn.address));
    // The server records parameters in upper case, so the spelling as sent can be checked in the
    // log alone.
    EXPECT_EQ(received[0].rcptOptions, dsn.recorded);
}

// In the first row 0x12 contains 0x02 too, yet NEVER goes out without SUCCESS, since the two
// exclude each other. Test names use the flags in decimal, 0x12 giving Flags18, so two rows with
// equal flags would clash.
INSTANTIATE_TEST_SUITE_P(
    Flags, SmtpDsn,
    ::testing::Values(
        DsnCase{0x12, "b@y.test", "RCPT TO:<b@y.test> NOTIFY=NEVER ORCPT=rfc822;b@y.test\r\n",
                {"NOTIFY=NEVER", "ORCPT=RFC822;B@Y.TEST"}},
        DsnCase{0x0E, "b@y.test", "RCPT TO:<b@y.test> NOTIFY=SUCCESS,FAILURE,DELAY ORCPT=rfc822;b@y.test\r\n",
                {"NOTIFY=SUCCESS,FAILURE,DELAY", "ORCPT=RFC822;B@Y.TEST"}},
        DsnCase{0x0C, "b@y.test", "RCPT TO:<b@y.test> NOTIFY=FAILURE,DELAY ORCPT=rfc822;b@y.test\r\n",
                {"NOTIFY=FAILURE,DELAY", "ORCPT=RFC822;B@Y.TEST"}},
        DsnCase{0x01, "b@y.test", "RCPT TO:<b@y.test>\r\n", {}},
        // The original recipient is xtext: "+" and "=" would otherwise read as escapes.
        DsnCase{0x02, "b+tag=1@y.test", "RCPT TO:<b+tag=1@y.test> NOTIFY=SUCCESS ORCPT=rfc822;b+2Btag+3D1@y.test\r\n",
                {"NOTIFY=SUCCESS", "ORCPT=RFC822;B+2BTAG+3D1@Y.TEST"}}),
    [](const auto& info) { return "Flags" + std::to_string(info.param.flags); });

TEST(SmtpSession, UnwrappedAddressesAreSentBare) {
    SmtpServer server({"--advertise", "DSN"});
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    smtp.wrapAddresses = 0;
    smtp.dsnFlags = 0x01;  // EHLO, so that the server takes parameters; no parameter yet
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test"})) << smtp.lastError;
    smtp.dsnFlags = 0x02;
    ASSERT_TRUE(smtp.RcptTo("c@y.test")) << smtp.lastError;
    ASSERT_TRUE(smtp.SendData(kMessage));
    const std::string log = engine.Log();
    EXPECT_THAT(log, HasSubstr("\r\nMAIL FROM:a@x.test\r\n"));
    EXPECT_THAT(log, HasSubstr("\r\nRCPT TO:b@y.test\r\n"));
    // Once parameters follow, the address is bracketed even though wrapAddresses is 0.
    EXPECT_THAT(log, HasSubstr("\r\nRCPT TO:<c@y.test> NOTIFY=SUCCESS ORCPT=rfc822;c@y.test\r\n"));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "a@x.test");
    EXPECT_THAT(received[0].rcptTos, ElementsAre("b@y.test", "c@y.test"));
}

// What goes between "<" and ">" is one address: a line break would put a command of its own on the
// wire, a second address or a comment would add parameters or recipients. Nothing of a refused
// address is sent, and the session goes on unharmed.
TEST(SmtpSession, AddressThatIsNotOneAddressIsRefusedBeforeSending) {
    struct Case {
        std::string address;
        const char* lastError;
    };
    // A line break is reported before anything else, and without quoting the address. The other
    // errors quote it with control characters shown as "?", as for the NUL and the tab. The
    // explicit length 13 keeps the NUL and the x after the 11 characters of the address.
    const Case cases[] = {
        {"a@x.test>\r\nRCPT TO:<evil@y.test", "address contains a line break\r\n"},
        {"a@x.test>\nRCPT TO:<evil@y.test", "address contains a line break\r\n"},
        {"a@x.test>\rRCPT TO:<evil@y.test", "address contains a line break\r\n"},
        {"b@y.test> <evil@z.test", "not a single address: b@y.test> <evil@z.test\r\n"},
        {"evil@z>\" <b@y.test", "not a single address: evil@z>\" <b@y.test\r\n"},
        {"a@x.test (comment)", "not a single address: a@x.test (comment)\r\n"},
        {"a@x.test,evil@z.test", "not a single address: a@x.test,evil@z.test\r\n"},
        {std::string("evil@z.test\0x", 13), "not a single address: evil@z.test?x\r\n"},
        {"tab\t@z.test", "not a single address: tab?@z.test\r\n"},
        {"\"unclosed quote@z.test", "not a single address: \"unclosed quote@z.test\r\n"},
    };
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello());
    for (const Case& test : cases) {
        EXPECT_FALSE(smtp.MailFrom(test.address)) << test.address;
        EXPECT_EQ(smtp.lastError, test.lastError);
    }
    // The null sender, and a quoted local part with a space and an escaped quote, are one address.
    ASSERT_TRUE(smtp.MailFrom("")) << smtp.lastError;
    // The same addresses again as recipients, now that a sender has been accepted and RCPT TO
    // would be in order.
    for (const Case& test : cases) {
        EXPECT_FALSE(smtp.RcptTo(test.address)) << test.address;
        EXPECT_EQ(smtp.lastError, test.lastError);
    }
    ASSERT_TRUE(smtp.RcptTo("\"b \\\"q\"@y.test")) << smtp.lastError;
    ASSERT_TRUE(smtp.SendData(kMessage));
    // Several error texts quote these addresses, so this also shows that refusals are not written
    // to the log.
    EXPECT_THAT(engine.Log(), Not(HasSubstr("evil")));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "<>");  // how the server records the null sender
    EXPECT_THAT(received[0].rcptTos, ElementsAre("\"b \\\"q\"@y.test"));
}

// A large text is stuffed and sent a piece at a time: a line that begins with "." right where one
// piece ends and the next begins arrives as the line it was.
TEST(SmtpSession, LargeTextArrivesWholeAcrossItsPieces) {
    std::string text = "Subject: pieces\r\n\r\n";
    while (text.size() < 65536 - 100) text += "a filler line of the body\r\n";
    // The loop stops at 65440 bytes, so 94 letters and CRLF bring the text to exactly 65536.
    // Stopping 100 short leaves room for one more 27-byte line and the CRLF; otherwise the
    // unsigned subtraction could wrap round to a huge length.
    text += std::string(65536 - 2 - text.size(), 'y') + "\r\n";  // the first piece ends here
    text += ".dot at the piece boundary\r\n";
    while (text.size() < 3 * 65536 + 1) text += ".a dotted line\r\nplain line\r\n";
    // The last line begins with dots and has no CRLF, so it is stuffed in the final piece and
    // closed by the end mark.
    text += "..";
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test"}));
    ASSERT_TRUE(smtp.SendData(text)) << smtp.lastError;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, text + "\r\n");
}

TEST(SmtpSession, LogLevelDecidesWhetherTheTextIsLogged) {
    for (const int32_t level : {1, 0}) {
        // A new server for each level starts the queue numbers afresh, so both logs can expect
        // 0001.
        SmtpServer server;
        TestEngine engine(server.entry());
        CSmtp& smtp = engine.smtp;
        smtp.logLevel = level;
        ASSERT_TRUE(Envelope(smtp, "a@x.test", {"b@y.test"}));
        ASSERT_TRUE(smtp.SendData(kMessage));
        ASSERT_TRUE(smtp.Quit());
        // Above 0 a placeholder stands for the text; at 0 the log takes the bytes as sent, end
        // mark included.
        const std::string transfer = level > 0 ? "[DATA]\r\n" : std::string(kMessage) + "\r\n.\r\n";
        EXPECT_EQ(engine.LogWithoutDates(),
                  "DATE: <date>\r\n"
                  "start to connect " + server.entry() + " ...\r\n"
                  "start to connect 2, 1, 6, 0x00000000\r\n"
                  "connected\r\n"
                  "220 peer.test Python SMTP 1.4.3\r\n"
                  "HELO client.test\r\n"
                  "250 peer.test\r\n"
                  "MAIL FROM:<a@x.test>\r\n"
                  "250 OK\r\n"
                  "RCPT TO:<b@y.test>\r\n"
                  "250 2.1.5 OK\r\n"
                  "DATA\r\n"
                  "354 End data with <CR><LF>.<CR><LF>\r\n" +
                      transfer +
                      "250 2.0.0 OK queued as 0001\r\n"
                      "QUIT\r\n"
                      "221 Bye\r\n")
            << "log level " << level;
        // The transfer must leave the log path as it was, or the lines after the text would not
        // reach this file.
        EXPECT_EQ(smtp.logPath, engine.dir.path() / "smtp.log");
    }
}

// Postfix's sink as a second, independent server: several messages over one kept connection.
TEST(SmtpSession, KeptConnectionToPostfixSink) {
    SmtpSink sink;
    TestEngine engine(sink.entry());
    CSmtp& smtp = engine.smtp;
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello()) << smtp.lastError;
    for (int message = 0; message < 3; ++message) {
        ASSERT_TRUE(smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test")) << smtp.lastError;
        ASSERT_TRUE(smtp.SendData("Subject: " + std::to_string(message) + "\r\n\r\n.\r\nline after a lone dot"))
            << smtp.lastError;
        // One reply line each: a line of the text taken for a command would add replies of its own.
        EXPECT_THAT(smtp.lastError, ::testing::MatchesRegex("Server says: 250 [^\r\n]*\r\n"));
        ASSERT_TRUE(smtp.Reset()) << smtp.lastError;
        // The pattern must match the entire reply. A surplus reply left from the message would be
        // read here in place of the one to RSET.
        EXPECT_THAT(smtp.lastError, ::testing::MatchesRegex("Server says: 250 [^\r\n]*\r\n"));
    }
    EXPECT_TRUE(smtp.Quit());
    EXPECT_FALSE(smtp.socket.IsOpen());
}

}  // namespace
}  // namespace quillpost::test
