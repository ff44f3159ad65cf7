// SendMail over TLS through the Mail object's TLS members (SSL_init, SSL_starttls,
// SSL_ignorecerterror, SSL_uninit) against aiosmtpd with implicit TLS and with STARTTLS, in the
// synchronous sequence and in the asynchronous worker, which streams the text itself.
#include "tests/mail/event_recorder.h"
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"
#include "tests/peers/test_pki.h"
#include "tests/platform/scoped_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::vector<std::string> TlsArgs(const char* mode, ServerCertificate certificate = ServerCertificate::kLocalhost) {
    const TestPki& pki = TestPki::Shared();
    return {"--tls", mode, "--cert", pki.certFile(certificate), "--key", pki.keyFile(certificate)};
}

struct TlsMail {
    ScopedEnv trust{"SSL_CERT_FILE", TestPki::Shared().caFile().c_str()};
    ComPtr<TestMail> mail = NewMail();

    // SSL_init chooses the mode by modePort; the server's own port is set afterwards, which keeps
    // the mode.
    TlsMail(const std::string& host, int32_t serverPort, int32_t modePort) {
        Write(mail, &IMail::put_ServerAddr, host);
        Write(mail, &IMail::put_ServerPort, modePort);
        int32_t result = -1;
        EXPECT_EQ(mail->SSL_init(&result), S_OK);
        EXPECT_EQ(result, 0);
        modePortAfter = Read(mail, &IMail::get_ServerPort);
        Write(mail, &IMail::put_ServerPort, serverPort);
        Write(mail, &IMail::put_FromAddr, "a@x.test");
        Write(mail, &IMail::put_Subject, "over TLS");
        Write(mail, &IMail::put_BodyText, "hello");
        AddTo(mail, "", "b@y.test");
    }
    int32_t modePortAfter = 0;
};

// SSL_init turns 2525 into 465 (TLS from the first byte) and keeps 587 (STARTTLS); a kept
// connection carries the second message on the same TLS session.
TEST(MailTls, SendsOverBothSetupsAndKeepsTheSession) {
    struct Case {
        const char* mode;
        int32_t port;
        int32_t portAfter;
        int32_t startTls;
    };
    for (const Case& c : {Case{"implicit", 2525, 465, 0}, Case{"starttls", 587, 587, 1}}) {
        SCOPED_TRACE(c.mode);
        SmtpServer server(TlsArgs(c.mode));
        TlsMail tls("localhost", server.port(), c.port);
        EXPECT_EQ(tls.modePortAfter, c.portAfter);
        EXPECT_EQ(Read(tls.mail, &IMail::get_SSL_starttls), c.startTls);
        EXPECT_EQ(Read(tls.mail, &IMail::get_SSL_enabled), 1);
        Write(tls.mail, &IMail::put_KeepConnection, 1);
        EXPECT_EQ(Send(tls.mail), 0) << LastText(tls.mail);
        EXPECT_EQ(Send(tls.mail), 0) << LastText(tls.mail);
        const auto received = server.Transactions();
        ASSERT_EQ(received.size(), 2u);
        EXPECT_TRUE(received[0].tls && received[1].tls);
        EXPECT_EQ(received[1].peer, received[0].peer);
        EXPECT_THAT(received[1].data, HasSubstr("hello"));
    }
}

TEST(MailTls, RefusedCertificateIsAConnectFailureUnlessIgnored) {
    for (const char* mode : {"implicit", "starttls"}) {
        SCOPED_TRACE(mode);
        SmtpServer server(TlsArgs(mode, ServerCertificate::kWrongName));
        TlsMail tls("localhost", server.port(), std::string(mode) == "implicit" ? 465 : 587);
        EXPECT_EQ(Send(tls.mail), 1);
        EXPECT_EQ(LastCode(tls.mail), 0);
        EXPECT_EQ(LastText(tls.mail), "Error with connecting server;[SSL]server certificate error: 0x0000003e\r\n");
        Write(tls.mail, &IMail::put_SSL_ignorecerterror, 1);
        EXPECT_EQ(Send(tls.mail), 0) << LastText(tls.mail);
        EXPECT_EQ(server.Transactions().size(), 1u);
    }
}

// A server without STARTTLS: the connect stage fails; nothing is sent in plain text instead.
TEST(MailTls, ServerWithoutStartTlsFailsTheConnectStage) {
    SmtpServer plain;
    TlsMail tls("127.0.0.1", plain.port(), 587);
    EXPECT_EQ(Send(tls.mail), 1);
    EXPECT_EQ(LastCode(tls.mail), 0);
    EXPECT_THAT(LastText(tls.mail), StartsWith("Error with connecting server;Server says: 454"));
    EXPECT_TRUE(plain.Transactions().empty());
}

// Switching TLS between two sends of a kept connection connects anew with the new setting.
TEST(MailTls, SwitchingTlsOnAKeptConnectionConnectsAnew) {
    SmtpServer server(TlsArgs("starttls"));
    TlsMail tls("localhost", server.port(), 587);
    Write(tls.mail, &IMail::put_KeepConnection, 1);
    ASSERT_EQ(Send(tls.mail), 0) << LastText(tls.mail);
    EXPECT_EQ(tls.mail->SSL_uninit(), S_OK);
    ASSERT_EQ(Send(tls.mail), 0) << LastText(tls.mail);  // plain: aiosmtpd offers STARTTLS, does not insist
    int32_t result = -1;
    EXPECT_EQ(tls.mail->SSL_init(&result), S_OK);  // the server's port is not 587: set it again
    Write(tls.mail, &IMail::put_ServerPort, server.port());
    Write(tls.mail, &IMail::put_SSL_starttls, 1);
    ASSERT_EQ(Send(tls.mail), 0) << LastText(tls.mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[0].tls);
    EXPECT_FALSE(received[1].tls);
    EXPECT_TRUE(received[2].tls);
    EXPECT_NE(received[1].peer, received[0].peer);
    EXPECT_NE(received[2].peer, received[1].peer);
}

// The worker's own streaming of the text goes through the channel as well.
TEST(MailTls, AsynchronousSendStreamsThroughTheChannel) {
    SmtpServer server(TlsArgs("implicit"));
    TlsMail tls("localhost", server.port(), 465);
    std::string body;
    while (body.size() < 20000) body += "A line of the body, long enough to need several pieces.\n";
    Write(tls.mail, &IMail::put_BodyText, body);
    const auto recorder = Advise(tls.mail.get());
    ASSERT_TRUE(recorder);
    Write(tls.mail, &IMail::put_Asynchronous, 1);
    int32_t result = 77;
    EXPECT_EQ(tls.mail->SendMail(&result), S_OK);
    ASSERT_TRUE(recorder->WaitFor("OnClosed"));
    ASSERT_TRUE(tls.mail->WaitForWorker(20000));
    EXPECT_EQ(LastCode(tls.mail), -1) << LastText(tls.mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].tls);
    EXPECT_THAT(received[0].data, HasSubstr("A line of the body"));
    EXPECT_GT(received[0].data.size(), 20000u);
}

}  // namespace
}  // namespace quillpost::test
