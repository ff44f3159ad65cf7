// The Mail object as a reference-counted object: the interfaces it answers, error information
// for IMail, and its lifetime with a kept connection.
#include "tests/mail/mail_fixture.h"
#include "tests/peers/smtp_server.h"

#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

TEST(MailObject, AnswersIMailIDispatchAndErrorInfoSupport) {
    auto mail = NewMail();
    ComPtr<IUnknown> unknown, unknownAgain;
    ComPtr<IMail> imail;
    ComPtr<IDispatch> dispatch;
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(mail.As(&unknown), S_OK);
    ASSERT_EQ(mail.As(&imail), S_OK);
    ASSERT_EQ(mail.As(&dispatch), S_OK);
    ASSERT_EQ(mail.As(&support), S_OK);
    ASSERT_EQ(support.As(&unknownAgain), S_OK);
    EXPECT_EQ(unknown.get(), unknownAgain.get());
    EXPECT_EQ(static_cast<IDispatch*>(imail.get()), dispatch.get());
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IMail::kIid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

// Releasing the last reference closes a kept connection; the server sees the session end
// without QUIT, and the message sent before is whole.
TEST(MailObject, LastReleaseClosesAKeptConnection) {
    SmtpServer server;
    TempDir dir;
    {
        auto mail = NewMail();
        Write(mail, &IMail::put_ServerAddr, server.entry());
        Write(mail, &IMail::put_LogFileName, (dir.path() / "mail.log").string());
        Write(mail, &IMail::put_KeepConnection, 1);
        Write(mail, &IMail::put_FromAddr, "a@x.test");
        AddTo(mail, "", "b@y.test");
        ASSERT_EQ(Send(mail), 0) << LastText(mail);
        EXPECT_TRUE(mail->Engine().socket.IsOpen());
    }
    EXPECT_EQ(server.Transactions().size(), 1u);
    const std::string log = ReadFile(dir.path() / "mail.log");
    EXPECT_NE(log.find("RSET\r\n"), std::string::npos);
    EXPECT_EQ(log.find("QUIT"), std::string::npos);
}

}  // namespace
}  // namespace quillpost::test
