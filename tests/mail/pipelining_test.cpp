// Pipelining (SpecialFlags 0x00020000) against real servers: aiosmtpd offering PIPELINING and
// Postfix's smtp-sink. The server receives the same envelopes and texts as without the bit, the
// refusals give the same codes and texts, a refused recipient keeps the text from being sent even
// when DATA is answered 354, and a server that does not offer PIPELINING gets the plain sequence.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr int32_t kPipelining = 0x00020000;
const std::vector<std::string> kOffersPipelining{"--advertise", "PIPELINING"};

// A Mail object on a kept connection with the given SpecialFlags.
ComPtr<TestMail> KeptMail(const std::string& entry, const TempDir& dir, int32_t specialFlags) {
    auto mail = MailFor(entry, dir);
    Write(mail, &IMail::put_SpecialFlags, specialFlags);
    Write(mail, &IMail::put_KeepConnection, 1);
    return mail;
}

// A kept connection carrying two messages with three recipients each; bodies small and large
// (the large one goes out in pieces), with lines that need dot-stuffing.
std::vector<SmtpTransaction> SendTwo(int32_t specialFlags, const std::string& body, std::string& log) {
    SmtpServer server(kOffersPipelining);
    TempDir dir;
    auto mail = KeptMail(server.entry(), dir, specialFlags);
    Write(mail, &IMail::put_LogLevel, 0);
    Write(mail, &IMail::put_BodyText, body);
    AddTo(mail, "Bob", "bob@y.test");
    AddTo(mail, "", "carol@y.test", 1);
    AddTo(mail, "", "dave@z.test", 2);
    EXPECT_EQ(Send(mail), 0) << LastText(mail);
    Write(mail, &IMail::put_Subject, "Second");
    EXPECT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_EQ(LastCode(mail), -1);
    EXPECT_TRUE(mail->Engine().socket.IsOpen());
    log = LogOf(dir);
    return server.Transactions();
}

TEST(MailPipelining, ServerReceivesTheSameEnvelopesAndTexts) {
    std::string large;
    while (large.size() < 100000) large += ".a line that starts with a dot\r\nand one that does not\r\n";
    for (const std::string& body : {std::string("first\r\n.\r\n..two dots\r\nlast"), large}) {
        SCOPED_TRACE(body.size());
        std::string plainLog, pipelinedLog;
        const auto plain = SendTwo(0, body, plainLog);
        const auto pipelined = SendTwo(kPipelining, body, pipelinedLog);
        ASSERT_EQ(plain.size(), 2u);
        ASSERT_EQ(pipelined.size(), 2u);
        for (size_t i = 0; i < plain.size(); ++i) {
            EXPECT_EQ(pipelined[i].peer, pipelined[0].peer);
            EXPECT_EQ(pipelined[i].mailFrom, plain[i].mailFrom);
            EXPECT_EQ(pipelined[i].rcptTos, plain[i].rcptTos);
            EXPECT_EQ(pipelined[i].data, plain[i].data);
            EXPECT_EQ(pipelined[i].raw, plain[i].raw);
        }
        // Without the bit every command waits for its reply; with it the envelope and DATA leave
        // as one write and the RSET follows the end mark in the log, as on the wire.
        const std::string group = "MAIL FROM:<alice@x.test>\r\nRCPT TO:<bob@y.test>\r\nRCPT TO:<carol@y.test>\r\n"
                                  "RCPT TO:<dave@z.test>\r\nDATA\r\n";
        EXPECT_EQ(Count(plainLog, group), 0u);
        EXPECT_EQ(Count(pipelinedLog, group), 2u);
        EXPECT_EQ(Count(pipelinedLog, "\r\n.\r\nRSET\r\n"), 2u);
        EXPECT_THAT(pipelinedLog, HasSubstr("EHLO client.test"));
        // Reply lines are matched at a line start: the connect line's ephemeral port may hold "354".
        const size_t goAhead = pipelinedLog.find("\r\n354 ");
        ASSERT_NE(goAhead, std::string::npos);
        EXPECT_LT(pipelinedLog.find(group), goAhead);
        EXPECT_LT(goAhead, pipelinedLog.find("Subject: Quarterly report"));
    }
}

TEST(MailPipelining, RefusalsGiveTheSameCodesAndTexts) {
    struct Case {
        std::vector<std::string> serverArgs;
        int32_t code;
        std::string description;
    } cases[] = {
        {{"--refuse-sender", "alice@x.test"}, 3,
         "Error with sending sender;Server says: 553 5.7.1 Sender address rejected\r\n"},
        // eve is accepted, so the server answers DATA with 354 all the same.
        {{"--reject-rcpt", "bob@y.test"}, 4,
         "Error with sending recipients;Server says: 550 5.1.1 Recipient address rejected\r\n; <bob@y.test>"},
        {{"--refuse-data", "554 5.3.0 No thanks"}, 5, "Error with sending data;Server says: 554 5.3.0 No thanks\r\n"},
        {{"--refuse-message", "552 5.3.4 Too big"}, 5, "Error with sending data;Server says: 552 5.3.4 Too big\r\n"},
    };
    for (const Case& c : cases) {
        for (const int32_t flags : {0, kPipelining}) {
            SCOPED_TRACE(c.description + (flags != 0 ? " pipelined" : " plain"));
            std::vector<std::string> args = kOffersPipelining;
            args.insert(args.end(), c.serverArgs.begin(), c.serverArgs.end());
            SmtpServer server(args);
            TempDir dir;
            auto mail = KeptMail(server.entry(), dir, flags);
            AddTo(mail, "", "bob@y.test");
            AddTo(mail, "", "eve@y.test");
            EXPECT_EQ(Send(mail), 1);
            EXPECT_EQ(LastCode(mail), c.code);
            EXPECT_EQ(LastText(mail), c.description);
            EXPECT_TRUE(server.Transactions().empty());
            EXPECT_FALSE(mail->Engine().socket.IsOpen());
        }
    }
}

TEST(MailPipelining, RefusedRecipientAfterDataAcceptedSendsNoTextAndTheNextSendReconnects) {
    SmtpServer server({"--advertise", "PIPELINING", "--reject-rcpt", "bob@y.test"});
    TempDir dir;
    auto mail = KeptMail(server.entry(), dir, kPipelining);
    Write(mail, &IMail::put_LogLevel, 0);
    AddTo(mail, "", "eve@y.test");
    AddTo(mail, "", "bob@y.test");
    ASSERT_EQ(Send(mail), 1);
    ASSERT_EQ(LastCode(mail), 4);
    const std::string log = LogOf(dir);
    EXPECT_THAT(log, HasSubstr("RCPT TO:<bob@y.test>\r\nDATA\r\n"));
    EXPECT_THAT(log, HasSubstr("\r\n354 "));
    EXPECT_THAT(log, Not(HasSubstr("Subject: Quarterly report")));
    EXPECT_THAT(log, Not(HasSubstr("\r\n.\r\n")));

    mail->ClearRecipient();
    AddTo(mail, "", "eve@y.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].rcptTos, std::vector<std::string>{"eve@y.test"});
    EXPECT_EQ(Count(LogOf(dir), "EHLO client.test"), 2u);
}

TEST(MailPipelining, ServerWithoutPipeliningGetsThePlainSequence) {
    SmtpServer server;
    TempDir dir;
    auto mail = KeptMail(server.entry(), dir, kPipelining);
    AddTo(mail, "", "bob@y.test");
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_EQ(server.Transactions().size(), 2u);
    const std::string log = LogOf(dir);
    EXPECT_THAT(log, HasSubstr("EHLO client.test"));
    EXPECT_THAT(log, HasSubstr("MAIL FROM:<alice@x.test>\r\n250 "));
    EXPECT_THAT(log, HasSubstr("RCPT TO:<bob@y.test>\r\n250 "));
    EXPECT_THAT(log, Not(HasSubstr("\r\n.\r\nRSET")));
}

TEST(MailPipelining, RawModeHookSeesEveryCommandOnItsOwn) {
    SmtpServer server(kOffersPipelining);
    TempDir dir;
    auto mail = KeptMail(server.entry(), dir, kPipelining);
    AddTo(mail, "", "bob@y.test");
    std::vector<std::string> commands;
    mail->onCommand = [&](const std::string& command) {
        commands.push_back(command);
        return command == "MAIL FROM:<alice@x.test>\r\n" ? "MAIL FROM:<rewritten@x.test>\r\n" : command;
    };
    Write(mail, &IMail::put_RawModeEnable, 1);
    ASSERT_EQ(Send(mail), 0) << LastText(mail);
    EXPECT_THAT(commands, ::testing::IsSupersetOf({"MAIL FROM:<alice@x.test>\r\n", "RCPT TO:<bob@y.test>\r\n",
                                                   "DATA\r\n", "RSET\r\n"}));
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].mailFrom, "rewritten@x.test");
    EXPECT_THAT(LogOf(dir), HasSubstr("MAIL FROM:<rewritten@x.test>\r\nRCPT TO:<bob@y.test>\r\nDATA\r\n"));
}

// smtp-sink offers PIPELINING unless told not to (-p); both ways the kept connection carries every
// message.
TEST(MailPipelining, SmtpSinkWithAndWithoutPipelining) {
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered);
        SmtpSink sink(offered ? std::vector<std::string>{} : std::vector<std::string>{"-p"});
        TempDir dir;
        auto mail = KeptMail(sink.entry(), dir, kPipelining);
        AddTo(mail, "", "bob@y.test");
        AddTo(mail, "", "carol@y.test");
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(mail), 0) << LastText(mail);
        const std::string log = LogOf(dir);
        EXPECT_EQ(Count(log, "EHLO client.test"), 1u);
        EXPECT_EQ(Count(log, "RCPT TO:<carol@y.test>\r\nDATA\r\n"), offered ? 3u : 0u);
        EXPECT_EQ(Count(log, "[DATA]\r\nRSET\r\n"), offered ? 3u : 0u);
        EXPECT_EQ(Count(log, "RSET\r\n"), 3u);
    }
}

}  // namespace
}  // namespace quillpost::test
