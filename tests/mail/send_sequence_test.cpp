// The send sequence of a Mail object against a real SMTP server (aiosmtpd on loopback): the
// envelope and text the server received, the stage codes and texts of refusals, kept connections,
// server lists, the test-only sequence, raw-mode hooks and the log file.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/peer_process.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Follows one message from the setters to the server's own record of it. Each recipient arrives
// another way: plain with a name, as a display form with type 1 (Cc), and with type 2, whose
// address may reach the envelope only.
TEST(MailSend, EnvelopeAndTextReachTheServer) {
    SmtpServer server;
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    EXPECT_EQ(AddTo(mail, "Bob", "bob@y.test"), 0);
    EXPECT_EQ(AddTo(mail, "", "Carol <carol@y.test>", 1), 0);
    EXPECT_EQ(AddTo(mail, "", "dave@z.test", 2), 0);

    // After a good send the call gives 0, the stored code is -1 and the text is empty. Code 0
    // cannot mean success, because it is the code of the connect stage.
    EXPECT_EQ(Send(mail), 0);
    EXPECT_EQ(LastCode(mail), -1);
    EXPECT_EQ(LastText(mail), "");
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);

    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].helo, "client.test");
    EXPECT_EQ(received[0].mailFrom, "alice@x.test");
    EXPECT_THAT(received[0].rcptTos, ElementsAre("bob@y.test", "carol@y.test", "dave@z.test"));
    const std::string content = Read(mail, &IMail::GetEmailContent);
    // The comparison is byte for byte, so reading the content after the send must give back the
    // very text that was sent. The server's copy has one CR LF more, the line end before the
    // closing dot.
    EXPECT_EQ(received[0].data, content + "\r\n");
    EXPECT_THAT(content, HasSubstr("Subject: Quarterly report\r\n"));
    EXPECT_THAT(content, HasSubstr("carol@y.test"));
    // Dave got a RCPT TO above, yet his address must appear nowhere in the text, or the other
    // readers would see it.
    EXPECT_THAT(content, Not(HasSubstr("dave@z.test")));
    EXPECT_THAT(LogOf(dir), HasSubstr("QUIT\r\n"));
}

// Each row makes the server refuse one step and expects the code of that stage: 3 for the sender,
// 4 for a recipient, 5 for the data. Code 5 covers a refused DATA command as well as a text
// refused after it was sent; only the server's reply tells them apart.
TEST(MailSend, RefusedStagesGiveTheirCodeAndTheServerReply) {
    struct Case {
        std::vector<std::string> serverArgs;
        // When false, the recipient list stays empty. The object does not check this itself: it
        // goes on to DATA, and the server's 503 comes back as a data error with code 5.
        bool withRecipients;
        int32_t code;
        std::string description;
        std::string notSent;  // a command after the refusal
    } cases[] = {
        {{"--refuse-sender", "alice@x.test"}, true, 3,
         "Error with sending sender;Server says: 553 5.7.1 Sender address rejected\r\n", "RCPT TO"},
        {{"--reject-rcpt", "bob@y.test"}, true, 4,
         "Error with sending recipients;Server says: 550 5.1.1 Recipient address rejected\r\n; <bob@y.test>",
         "eve@y.test"},
        {{"--refuse-data", "554 5.3.0 No thanks"}, true, 5, "Error with sending data;Server says: 554 5.3.0 No thanks\r\n",
         "[DATA]"},
        {{"--refuse-message", "552 5.3.4 Too big"}, true, 5, "Error with sending data;Server says: 552 5.3.4 Too big\r\n",
         "QUIT"},
        {{}, false, 5, "Error with sending data;Server says: 503 Error: need RCPT command\r\n", "RCPT TO"},
    };
    // A new server and directory for each row keep the log and the list of transactions to that
    // row alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        SmtpServer server(c.serverArgs);
        TempDir dir;
        auto mail = MailFor(server.entry(), dir);
        if (c.withRecipients) {
            AddTo(mail, "", "bob@y.test");
            AddTo(mail, "", "eve@y.test");
        }
        EXPECT_EQ(Send(mail), 1);
        EXPECT_EQ(LastCode(mail), c.code);
        EXPECT_EQ(LastText(mail), c.description);
        EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
        EXPECT_TRUE(server.Transactions().empty());
        const std::string log = LogOf(dir);
        // The first refusal ends the session, without QUIT.
        EXPECT_THAT(log, Not(HasSubstr(c.notSent)));
        EXPECT_THAT(log, Not(HasSubstr("QUIT")));
        // The client closes its socket even though it sent no QUIT, so the next send has to
        // connect again.
        EXPECT_FALSE(mail->Engine().socket.IsOpen());
    }
}

// Uses one object for both sends, since the point is that code 3 and its text do not outlive the
// next good send.
TEST(MailSend, SuccessAfterAFailureClearsCodeAndDescription) {
    SmtpServer server({"--refuse-sender", "alice@x.test"});
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    AddTo(mail, "", "bob@y.test");
    ASSERT_EQ(Send(mail), 1);
    ASSERT_EQ(LastCode(mail), 3);
    Write(mail, &IMail::put_FromAddr, "other@x.test");
    EXPECT_EQ(Send(mail), 0);
    EXPECT_EQ(LastCode(mail), -1);
    EXPECT_EQ(LastText(mail), "");
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_EQ(server.Transactions()[0].mailFrom, "other@x.test");
}

TEST(MailSend, EnvelopeSenderAndCcFlag) {
    SmtpServer server;
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    AddTo(mail, "", "bob@y.test");
    AddTo(mail, "", "carol@y.test", 1);
    Write(mail, &IMail::put_ReturnPath, "Bounces <bounce@x.test>");
    // With this value the Cc recipient gets no RCPT TO, while the first test shows that without it
    // type 1 recipients are part of the envelope.
    Write(mail, &IMail::put_SpecialFlags, 0x21);
    EXPECT_EQ(Read(mail, &IMail::GetSenderAddr), "bounce@x.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "bounce@x.test");
    EXPECT_THAT(received[0].rcptTos, ElementsAre("bob@y.test"));
    EXPECT_THAT(received[0].data, HasSubstr("carol@y.test"));  // still in the Cc header
}

// TestEmailAddr walks the same sequence as a send but stops after the recipients, and it reports
// through the same result, code and text.
TEST(MailSend, TestEmailAddrChecksTheEnvelopeOnly) {
    SmtpServer server({"--reject-rcpt", "nobody@y.test"});
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    AddTo(mail, "", "bob@y.test");
    int32_t result = -1;
    EXPECT_EQ(mail->TestEmailAddr(&result), S_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(LastCode(mail), -1);
    AddTo(mail, "", "nobody@y.test");
    EXPECT_EQ(mail->TestEmailAddr(&result), S_OK);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(LastCode(mail), 4);

    const std::string log = LogOf(dir);
    // Both calls ask for Bob, the second one before it reaches the refused address. Only the first
    // call ends with QUIT, because a refusal closes the session without one.
    EXPECT_EQ(Count(log, "RCPT TO:<bob@y.test>"), 2u);
    EXPECT_EQ(Count(log, "QUIT\r\n"), 1u);
    EXPECT_THAT(log, Not(HasSubstr("DATA")));
    EXPECT_TRUE(server.Transactions().empty());

    // SendMail clears the test-only flag again.
    mail->ClearRecipient();
    AddTo(mail, "", "bob@y.test");
    EXPECT_EQ(Send(mail), 0);
    EXPECT_EQ(server.Transactions().size(), 1u);
}

TEST(MailSend, KeptConnectionCarriesTheNextMessageUntilThePortChanges) {
    SmtpServer server;
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    // Any non-zero value written here is expected to read back as 1, as 5 does.
    Write(mail, &IMail::put_KeepConnection, 5);
    EXPECT_EQ(Read(mail, &IMail::get_KeepConnection), 1);
    AddTo(mail, "", "bob@y.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const std::string log = LogOf(dir);
    // The client may greet with either HELO or EHLO, so the two counts are added. A sum of 1 over
    // two sends means one session.
    EXPECT_EQ(Count(log, "HELO client.test") + Count(log, "EHLO client.test"), 1u);
    // A kept session has one RSET for each send, which drops the finished transaction but leaves
    // the connection open.
    EXPECT_EQ(Count(log, "RSET\r\n"), 2u);
    // After the first RSET the next line sent is MAIL FROM: no new connection, no greeting.
    const size_t firstReset = log.find("RSET\r\n");
    // Equal counts for the whole log and for the part before the first RSET mean that no connect
    // line was written later.
    EXPECT_EQ(Count(log, "connect"), Count(log.substr(0, firstReset), "connect"));

    // This is the number of the port already in use. Writing it is enough to give up the kept
    // connection; the value need not differ.
    Write(mail, &IMail::put_ServerPort, server.port());
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 3u);
    // The peer is the client's end of the connection as the server saw it, so equal values mean a
    // shared connection and different ones a new connection.
    EXPECT_EQ(received[0].peer, received[1].peer);
    EXPECT_NE(received[1].peer, received[2].peer);
    EXPECT_EQ(Count(LogOf(dir), "HELO client.test") + Count(LogOf(dir), "EHLO client.test"), 2u);
}

// A kept connection is logged in once: a second AUTH would be refused with 503.
TEST(MailSend, KeptConnectionIsNotAuthenticatedAgain) {
    SmtpServer server({"--user", "alice:right", "--auth-required"});
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    Write(mail, &IMail::put_KeepConnection, 1);
    Write(mail, &IMail::put_UserName, "alice");
    Write(mail, &IMail::put_Password, "right");
    AddTo(mail, "", "bob@y.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].peer, received[0].peer);
    // The server still counts the second message as Alice's, so the login lasts across the RSET
    // between the messages.
    EXPECT_EQ(received[1].auth, "alice");
    EXPECT_EQ(Count(LogOf(dir), "AUTH CRAM-MD5\r\n"), 1u);
}

TEST(MailSend, ServerListFallsThroughToTheNextHost) {
    SmtpServer server;
    ClosedPort closed;
    TempDir dir;
    // The last number is the port of entries without one of their own.
    auto mail = MailFor("127.0.0.1 " + std::to_string(closed.port()) + ";127.0.0.1 " + std::to_string(server.port()),
                        dir);
    // The list is split when it is set: the last number moves to ServerPort and the rest stays in
    // ServerAddr. The first entry keeps its own port, which is how the two entries with the same
    // host remain distinct.
    EXPECT_EQ(Read(mail, &IMail::get_ServerPort), server.port());
    EXPECT_EQ(Read(mail, &IMail::get_ServerAddr), "127.0.0.1 " + std::to_string(closed.port()) + ";127.0.0.1");
    AddTo(mail, "", "bob@y.test");
    EXPECT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_EQ(server.Transactions().size(), 1u);
    // Shows that the closed port really was tried before the second entry took over.
    EXPECT_THAT(LogOf(dir), HasSubstr("connect failed\r\n"));
}

TEST(MailSend, NoServerAnsweringIsAConnectFailure) {
    ClosedPort closed;
    TempDir dir;
    auto mail = MailFor("127.0.0.1 " + std::to_string(closed.port()), dir);
    AddTo(mail, "", "bob@y.test");
    EXPECT_EQ(Send(mail), 1);
    // Code 0 is the connect stage, a failure. Callers must test for -1, not for 0, to recognise
    // success.
    EXPECT_EQ(LastCode(mail), 0);
    // The text names the host without its port, and what follows the host is left open here.
    EXPECT_THAT(LastText(mail), StartsWith("Error with connecting server;current server: 127.0.0.1;"));
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
}

// With neither a server nor a recipient there is no host to try, so the send ends with code 7
// before a socket is opened.
TEST(MailSend, NoServerAndNoExchangerIsALookupFailure) {
    TempDir dir;
    auto mail = MailFor("", dir);
    EXPECT_EQ(Send(mail), 1);
    EXPECT_EQ(LastCode(mail), 7);
    EXPECT_EQ(LastText(mail), "Error with dns lookup;");
    EXPECT_EQ(LogOf(dir), "");  // no connection attempt
    EXPECT_EQ(Read(mail, &IMail::get__Idle), 1);
}

// UserName and Password log in before the envelope; a refusal is stage 2 with the server's text.
// The bearer-token bit makes Password an access token.
TEST(MailSend, AuthenticationLogsInOrFailsAtStageTwo) {
    // A code of -1 marks the rows that should succeed. The last row uses the right password with
    // the bearer bit set, and fails because "right" is not a token. Its refusal comes as two
    // replies, a 334 with a JSON status and then the final 535, and the description keeps both.
    const struct {
        const char* password;
        int32_t specialFlags;
        int32_t code;
        const char* description;
    } cases[] = {
        {"right", 0, -1, ""},
        {"wrong", 0, 2, "Error with user authentication;Server says: 535 5.7.8 Authentication credentials invalid\r\n"},
        {"tok-1", 0x00040000, -1, ""},
        {"right", 0x00040000, 2,
         "Error with user authentication;Server says: 334 "
         R"({"status": "401", "schemes": "bearer", "scope": "https://mail.example.test/"})"
         "\r\n535 5.7.8 Authentication credentials invalid\r\n"},
    };
    for (const auto& c : cases) {
        // Both the password and the token are known to the server in every row, so SpecialFlags
        // alone decides which one is accepted.
        SmtpServer server({"--user", "alice:right", "--token", "alice:tok-1", "--auth-required"});
        TempDir dir;
        auto mail = MailFor(server.entry(), dir);
        AddTo(mail, "", "bob@y.test");
        Write(mail, &IMail::put_UserName, "alice");
        Write(mail, &IMail::put_Password, c.password);
        Write(mail, &IMail::put_SpecialFlags, c.specialFlags);
        EXPECT_EQ(Send(mail), c.code == -1 ? 0 : 1) << c.password;
        EXPECT_EQ(LastCode(mail), c.code) << c.password;
        EXPECT_EQ(LastText(mail), c.description) << c.password;
        const auto received = server.Transactions();
        EXPECT_EQ(received.size(), c.code == -1 ? 1u : 0u);
        if (!received.empty()) {
            EXPECT_EQ(received[0].auth, "alice");
        }
        // Neither the password nor the token may stand in the log as typed, whether the login
        // worked or not.
        EXPECT_THAT(LogOf(dir), Not(HasSubstr(c.password)));
    }
}

TEST(MailSend, LinesBeginningWithADotArriveWhole) {
    SmtpServer server;
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    Write(mail, &IMail::put_TransferEncoding, 1);
    Write(mail, &IMail::put_BodyText, "first\r\n.\r\n.hidden line\r\n..two dots\r\nlast");
    AddTo(mail, "", "bob@y.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].data, HasSubstr("first\r\n.\r\n.hidden line\r\n..two dots\r\nlast"));
    EXPECT_THAT(received[0].raw, HasSubstr("first\r\n..\r\n..hidden line\r\n...two dots\r\nlast"));
}

// The higher level logs less: level 1 puts "[DATA]" in place of the message text, and level 0
// writes the text in full. Commands and replies are logged at both.
TEST(MailSend, LogLevelDecidesWhetherTheTextIsLogged) {
    for (const int32_t level : {1, 0}) {
        SCOPED_TRACE(level);
        SmtpServer server;
        TempDir dir;
        auto mail = MailFor(server.entry(), dir);
        EXPECT_EQ(Read(mail, &IMail::get_LogLevel), 1);
        Write(mail, &IMail::put_LogLevel, level);
        AddTo(mail, "", "bob@y.test");
        ASSERT_EQ(Send(mail), 0) << LastText(mail);
        const std::string log = LogOf(dir);
        EXPECT_THAT(log, HasSubstr("MAIL FROM:<alice@x.test>\r\n250 "));
        if (level > 0) {
            EXPECT_THAT(log, HasSubstr("[DATA]\r\n"));
            EXPECT_THAT(log, Not(HasSubstr("the numbers are in.")));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("[DATA]")));
            EXPECT_THAT(log, HasSubstr(Read(mail, &IMail::GetEmailContent)));
        }
    }
}

TEST(MailSend, RawModeHookSeesAndRewritesCommands) {
    SmtpServer server;
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    AddTo(mail, "", "bob@y.test");
    // The hook gets the whole line with its CR LF and returns the line to send, so both the
    // comparison and the replacement must include the line end.
    mail->onCommand = [](const std::string& command) {
        return command == "MAIL FROM:<alice@x.test>\r\n" ? "MAIL FROM:<rewritten@x.test>\r\n" : command;
    };
    ASSERT_EQ(Send(mail), 0);
    EXPECT_EQ(mail->commandsSeen, 0);  // raw mode is off

    // As with KeepConnection, a non-zero value reads back as 1.
    Write(mail, &IMail::put_RawModeEnable, 3);
    EXPECT_EQ(Read(mail, &IMail::get_RawModeEnable), 1);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    // A greeting, MAIL FROM, RCPT TO, DATA and QUIT already make five commands, hence more than
    // four.
    EXPECT_GT(mail->commandsSeen, 4);

    Write(mail, &IMail::put_RawModeEnable, 0);
    // The counter runs on across sends, so the test remembers it and expects no change once raw
    // mode is off.
    const int seen = mail->commandsSeen;
    ASSERT_EQ(Send(mail), 0);
    EXPECT_EQ(mail->commandsSeen, seen);

    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].mailFrom, "alice@x.test");
    EXPECT_EQ(received[1].mailFrom, "rewritten@x.test");
    EXPECT_EQ(received[2].mailFrom, "alice@x.test");
}

// In raw mode the text is built before DATA goes out, as the events expect, so a handler of the
// DATA command sees the message finished: what it changes goes with the next message.
TEST(MailSend, RawModeBuildsTheTextBeforeData) {
    SmtpServer server;
    TempDir dir;
    auto mail = MailFor(server.entry(), dir);
    Write(mail, &IMail::put_KeepConnection, 1);
    AddTo(mail, "", "bob@y.test");
    Write(mail, &IMail::put_Subject, "First");
    // The subject is changed at the moment DATA is about to go out, and the command itself is
    // returned unchanged. The lambda holds the local mail variable by reference, so it must not be
    // called after this test returns.
    mail->onCommand = [&](const std::string& command) {
        if (command == "DATA\r\n") Write(mail, &IMail::put_Subject, "Changed");
        return command;
    };
    Write(mail, &IMail::put_RawModeEnable, 1);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    // The second send builds its text afresh, so it picks up the subject written during the first
    // one.
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_THAT(received[0].data, HasSubstr("Subject: First\r\n"));
    EXPECT_THAT(received[1].data, HasSubstr("Subject: Changed\r\n"));
}

}  // namespace
}  // namespace quillpost::test
