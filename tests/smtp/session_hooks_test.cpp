// The session hooks: every command and reply passes through them, and what they leave replaces
// the text — on the wire for commands and message text, in the step's verdict for replies.
#include "smtp/session_callbacks.h"
#include "smtp/smtp_engine.h"
#include "tests/peers/smtp_server.h"
#include "tests/smtp/engine_fixture.h"
#include "tests/smtp/hook_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::ElementsAre;

TEST(SessionHooks, SeeEveryCommandReplyAndTheWholeText) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    HookRecorder hooks;
    hooks.Install(smtp);
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test"));
    ASSERT_TRUE(smtp.SendData("Subject: s\r\n\r\nbody"));
    ASSERT_TRUE(smtp.Quit());
    EXPECT_THAT(hooks.commands, ElementsAre("HELO client.test\r\n", "MAIL FROM:<a@x.test>\r\n", "RCPT TO:<b@y.test>\r\n",
                                            "DATA\r\n", "Subject: s\r\n\r\nbody\r\n.\r\n", "QUIT\r\n"));
    EXPECT_THAT(hooks.replies,
                ElementsAre("220 peer.test Python SMTP 1.4.3\r\n", "250 peer.test\r\n", "250 OK\r\n", "250 2.1.5 OK\r\n",
                            "354 End data with <CR><LF>.<CR><LF>\r\n", "250 2.0.0 OK queued as 0001\r\n", "221 Bye\r\n"));
}

TEST(SessionHooks, RewrittenCommandsAndTextReachTheServer) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    HookRecorder hooks;
    // The rewritten text holds a lone "." line: stuffing still applies to what is actually sent.
    hooks.commandSwaps = {{"RCPT TO:<b@y.test>\r\n", "RCPT TO:<rewritten@y.test>\r\n"},
                          {"Subject: s\r\n\r\nsecret\r\n.\r\n", "Subject: s\r\n\r\n.\r\npublic\r\n.\r\n"}};
    hooks.Install(smtp);
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello() && smtp.MailFrom("a@x.test") && smtp.RcptTo("b@y.test"));
    ASSERT_TRUE(smtp.SendData("Subject: s\r\n\r\nsecret")) << smtp.lastError;
    const auto received = server.Transactions();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_THAT(received[0].rcptTos, ElementsAre("rewritten@y.test"));
    EXPECT_EQ(received[0].data, "Subject: s\r\n\r\n.\r\npublic\r\n");
}

TEST(SessionHooks, StepJudgesTheRewrittenReply) {
    SmtpServer server;
    TestEngine engine(server.entry());
    CSmtp& smtp = engine.smtp;
    HookRecorder hooks;
    hooks.replySwaps = {{"250 2.1.5 OK\r\n", "550 changed by the hook\r\n"}, {"250 OK\r\n", "354 go on\r\n"}};
    hooks.Install(smtp);
    ASSERT_TRUE(smtp.ConnectServers() && smtp.SayHello());
    EXPECT_TRUE(smtp.MailFrom("a@x.test"));
    EXPECT_EQ(smtp.lastError, "Server says: 354 go on\r\n");
    EXPECT_FALSE(smtp.RcptTo("b@y.test"));
    EXPECT_EQ(smtp.lastError, "Server says: 550 changed by the hook\r\n; <b@y.test>");
}

// A hook is called only when its context is set as well.
TEST(SessionHooks, NoContextNoCall) {
    std::string text = "MAIL FROM:<a@x.test>\r\n";
    HookRecorder hooks;
    hooks.commandSwaps = {{text, "changed"}};
    RunSessionHook(&HookRecorder::OnCommand, nullptr, text);
    EXPECT_EQ(text, "MAIL FROM:<a@x.test>\r\n");
    RunSessionHook(nullptr, &hooks, text);
    EXPECT_TRUE(hooks.commands.empty());
    RunSessionHook(&HookRecorder::OnCommand, &hooks, text);
    EXPECT_EQ(text, "changed");
}

// A hook that leaves the text as it was must not cost bytes the code page can't carry.
TEST(SessionHooks, UnchangedTextKeepsItsBytes) {
    HookRecorder hooks;
    std::string text = "caf\xe9 \xff\xfe\r\n";
    RunSessionHook(&HookRecorder::OnCommand, &hooks, text);
    ASSERT_EQ(hooks.commands.size(), 1u);
    EXPECT_EQ(text, "caf\xe9 \xff\xfe\r\n");
}

}  // namespace
}  // namespace quillpost::test
