// A Mail object asked to sign (an X-DK-File header) sends a message whose signatures verify on the
// bytes the SMTP server received: dot-stuffing on the wire is invisible to the verifiers, and
// DK_PublicKey holds the signing key.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/dkim_peers.h"
#include "tests/peers/smtp_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(MailDkim, SentMessageVerifiesAsTheServerReceivedIt) {
    SmtpServer server;
    TempDir dir;
    const std::string settings = (dir.path() / "dk.conf").string();
    WritePrivateFile(settings, std::string("dk_s: s1\ndk_d: x.test\nDKIMSupport: YES\nPFXPath: ") +
                            SigningKeys::Get().Path("signer.pfx") + "\nPFXPassword: " + SigningKeys::kPassword + "\n");
    ComPtr<TestMail> mail = NewMail();
    EXPECT_EQ(Read(mail, &IMail::get_DK_PublicKey), "");
    Write(mail, &IMail::put_ServerAddr, server.entry());
    Write(mail, &IMail::put_FromAddr, "Alice <alice@x.test>");
    EXPECT_EQ(AddTo(mail, "Bob", "bob@y.test"), 0);
    Write(mail, &IMail::put_Subject, "Signed on the wire");
    Write(mail, &IMail::put_TransferEncoding, 2);  // no encoding, so the lines below reach the wire as written
    Write(mail, &IMail::put_BodyText, "Lines with dots:\n.\n..two\n.end\n");
    int32_t added = -1;
    EXPECT_EQ(mail->AddHeader(MakeBstr("X-DK-File").get(), MakeBstr(settings).get(), &added), S_OK);

    EXPECT_EQ(Send(mail), 0) << LastText(mail);
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].raw, HasSubstr("\r\n..\r\n...two\r\n..end\r\n"));  // stuffed in transit
    const std::string& data = received[0].data;
    EXPECT_THAT(data, HasSubstr("\r\n.\r\n..two\r\n.end\r\n"));
    EXPECT_THAT(data, StartsWith("DKIM-Signature: "));
    const Verdicts verdicts = Verify(data, "s1", "x.test");
    EXPECT_TRUE(verdicts.dkimpy) << data;
    EXPECT_THAT(verdicts.dkim, StartsWith("pass")) << data;
    EXPECT_THAT(verdicts.domainKey, StartsWith("pass")) << data;
    EXPECT_EQ(Read(mail, &IMail::get_DK_PublicKey), SigningKeys::Get().PublicKey());
}

}  // namespace
}  // namespace quillpost::test
