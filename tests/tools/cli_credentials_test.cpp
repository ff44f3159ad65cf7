// What `quillpost send` does with a password on a link without TLS: on ports other than 465 and
// 587 auto is opportunistic STARTTLS, so a server without STARTTLS gets no LOGIN or PLAIN (the
// refusal names --tls off); against Postfix with Dovecot SASL on the STARTTLS listener the
// password goes through TLS.
#include "tests/peers/smtp_server.h"
#include "tests/peers/submission_server.h"
#include "tests/peers/test_pki.h"
#include "tests/tools/cli_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillpost::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> SendTo(int port, std::vector<std::string> options) {
    std::vector<std::string> args{"send", "--server", "localhost:" + std::to_string(port), "--from", "ann@sender.test",
                                  "--to", "bob@box.test", "--subject", "credentials", "--body", "hello"};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

TEST(CliCredentials, NoPasswordInClearUnlessTlsIsOff) {
    SmtpServer server({"--user", "alice:s3cret", "--auth-line", "AUTH PLAIN LOGIN"});
    for (const char* auth : {"auto", "login", "plain"}) {
        SCOPED_TRACE(auth);
        const CliResult refused =
            RunCli(SendTo(server.port(), {"--user", "alice", "--auth", auth}), {{"QUILLPOST_PASSWORD", "s3cret"}});
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_THAT(refused.err, HasSubstr("stage 2 (authentication)"));
        EXPECT_THAT(refused.err, HasSubstr("Error with user authentication;the server offers no TLS, so the password "
                                           "would cross the network in clear"));
        EXPECT_THAT(refused.err, HasSubstr("--tls off sends it anyway"));
    }
    EXPECT_TRUE(server.Transactions().empty());
    const CliResult sent = RunCli(SendTo(server.port(), {"--user", "alice", "--tls", "off"}),
                                  {{"QUILLPOST_PASSWORD", "s3cret"}});
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    ASSERT_EQ(server.Transactions().size(), 1u);
    EXPECT_EQ(server.Transactions()[0].authMechanism, "LOGIN");
}

TEST(CliCredentials, PostfixStartTlsListenerGetsThePasswordThroughTls) {
    if (const std::string why = SubmissionServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SubmissionServer server;
    const CliResult run = RunCli(SendTo(server.starttlsPort(), {"--user", SubmissionServer::kUser, "--cafile",
                                                                 TestPki::Shared().caFile()}),
                                 {{"QUILLPOST_PASSWORD", SubmissionServer::kPassword}});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::string log = server.MailLog();
    EXPECT_THAT(log, HasSubstr("TLS connection established from localhost[127.0.0.1]"));
    EXPECT_THAT(log, HasSubstr("sasl_method=LOGIN, sasl_username=ann"));
}

}  // namespace
}  // namespace quillpost::test
